// The program bookkeeping of transport chains, and the transport stream's program
// detector and tracker.
#include <algorithm>
#include <cstring>

#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/ts_programs.h"

namespace kalem {

// Leaves map_pid and network_pid as they are: program_count and has_network_pid say whether they
// may be read. program_of_pid has no such guard and has to be cleared in full.
void ProgramTable::Restart(int32_t newVersion) {
  complete = 0;
  sections_received = 0;
  sections.reset();
  has_network_pid = 0;
  program_count = 0;
  program_of_pid.fill(-1);
  version = newVersion;
}

// The old programs must be cleared while program_count and map_pid still describe them. If the old
// table lists PIDs 0x100 and 0x101 and the new one only 0x100, the clearing sets 0x101 back to -1.
// The other table must not be this one, as the clearing would wipe what is copied next.
void ProgramTable::CopyFrom(const ProgramTable& other) {
  complete = other.complete;
  sections_received = other.sections_received;
  version = other.version;
  has_network_pid = other.has_network_pid;
  network_pid = other.network_pid;
  sections = other.sections;
  // Only the map PIDs of a table have a program: the copy touches those alone, not
  // the 65536 entries, as every repeat of the association table is copied.
  for (int32_t i = 0; i < program_count; ++i) program_of_pid[map_pid[static_cast<size_t>(i)]] = -1;
  program_count = other.program_count;
  std::copy_n(other.map_pid.begin(), program_count, map_pid.begin());
  for (int32_t i = 0; i < program_count; ++i) {
    const uint32_t pid = map_pid[static_cast<size_t>(i)];
    program_of_pid[pid] = other.program_of_pid[pid];
  }
}

// The mask keeps the PID inside program_of_pid. Program 0 names the network PID and is not counted
// as a program. When two programs share a PID both are listed, and program_of_pid keeps the later
// one.
bool ProgramTable::Add(uint32_t programNumber, uint32_t pid) {
  pid &= kPidCount - 1;
  if (programNumber == 0) {
    has_network_pid = 1;
    network_pid = pid;
    return true;
  }
  if (program_count >= kMaxPrograms) return false;
  map_pid[static_cast<size_t>(program_count++)] = pid;
  // Stored less one, so program 1 becomes 0 and -1 is left to mean no program.
  program_of_pid[pid] = static_cast<int32_t>(programNumber) - 1;
  return true;
}

bool ProgramTable::NoteSection(uint32_t number, uint32_t last) {
  if (Has(number)) return false;
  sections.set(number & 0xFF);
  sections_received = static_cast<int32_t>(sections.count());
  // Section numbers start at 0, so a last number of 2 needs three sections, in whatever order they
  // come.
  if (sections_received > static_cast<int32_t>(last)) complete = 1;
  return true;
}

// The program count is taken when the copy is first made, and later tables do not change it. A
// failed allocation leaves no copy and returns false; the next complete table tries again.
bool ProgramMaps::OnAssociation(const PatSectionInfo& section) {
  if (!table_ && section.current.complete != 0) {
    table_.reset(new (std::nothrow) ProgramTable);
    if (table_) programCount_ = section.current.program_count;
  }
  if (table_) table_->CopyFrom(section.current);
  return table_ != nullptr;
}

// A PID enters mapPids_ only when its copy has been allocated, and only once, so Judge can follow
// each listed PID to a map. A later map for the PID overwrites the copy in place.
void ProgramMaps::OnMap(const PmtSectionInfo& section) {
  const ProgramStreams& streams = section.streams;
  if (streams.complete == 0 || streams.map_pid >= kPidCount) return;
  std::unique_ptr<ProgramStreams>& copy = maps_[streams.map_pid];
  if (!copy) {
    copy.reset(new (std::nothrow) ProgramStreams);
    if (copy) mapPids_.push_back(static_cast<uint16_t>(streams.map_pid));
  }
  if (copy) *copy = streams;
}

void ProgramMaps::MarkPrivate(uint32_t pid) {
  if (pid < kPidCount) marks_.set(pid);
}

// Counts table entries, not PIDs, so programs that share a map PID each count. With three
// programs, two mapped and one marked private, the result is 2 with withMap and 3 without.
int32_t ProgramMaps::CountPrograms(bool withMap) const {
  if (!table_) return 0;
  int32_t count = 0;
  for (int32_t i = 0; i < table_->program_count; ++i) {
    const uint32_t pid = table_->map_pid[static_cast<size_t>(i)];
    if (maps_[pid] || (!withMap && marks_.test(pid))) ++count;
  }
  return count;
}

bool ProgramMaps::FindMapPid(uint32_t index, uint32_t* pid) const {
  if (!table_) return false;
  for (int32_t i = 0; i < table_->program_count; ++i) {
    const uint32_t candidate = table_->map_pid[static_cast<size_t>(i)];
    if (!maps_[candidate]) continue;
    // The index passes over programs with a map only. If the first and third of three have one,
    // index 1 gives the third.
    if (index-- == 0) {
      *pid = candidate;
      return true;
    }
  }
  return false;
}

ProgramMaps::Judgement ProgramMaps::Judge(
    const std::function<ChildState(uint32_t pid)>& child) const {
  Judgement j;
  // Until every program is accounted for, both judged and complete stay false.
  if (programCount_ < 1 || CountPrograms(false) != programCount_) return j;
  j.judged = j.complete = true;
  for (const uint16_t pid : mapPids_) {
    // A map copy outlives its place in the table; one whose PID the present table no longer lists
    // is passed over.
    if (!IsMapPid(pid)) continue;
    const ProgramStreams& map = *maps_[pid];
    for (int32_t i = 0; i < map.stream_count; ++i) {
      if (IsTimedStreamType(map.stream_type[static_cast<size_t>(i)])) ++j.expected;
      const ChildState state = child(map.elementary_pid[static_cast<size_t>(i)]);
      // A missing child does not make the result incomplete here; the comparison after the loop
      // decides. With video and audio listed and a child only for the video, expected is 2 and
      // present 1, so complete becomes false.
      if (state == ChildState::kNone) continue;
      ++j.present;
      if (state == ChildState::kIncomplete) j.complete = false;
    }
  }
  if (j.present < j.expected) j.complete = false;
  return j;
}

namespace {

// An empty slot and a PID beyond the table both count as no child. The caller says what complete
// means: done for a detector, active for a tracker.
template <class Table>
ProgramMaps::ChildState StateOf(const Table& table, uint32_t pid,
                                bool (*complete)(const typename Table::value_type&)) {
  if (pid >= table.size() || !table[pid]) return ProgramMaps::ChildState::kNone;
  return complete(table[pid]) ? ProgramMaps::ChildState::kComplete
                              : ProgramMaps::ChildState::kIncomplete;
}

}  // namespace

TsProgramDetector::TsProgramDetector(uint16_t firstIdentifier, uint16_t streamIdentifier)
    : StreamDetector(firstIdentifier, streamIdentifier) {
  handlers_.Set(kTsPacketHeaderId, &TsProgramDetector::OnPacketHeader);
  handlers_.Set(kAssociationSectionId, &TsProgramDetector::OnAssociation);
  handlers_.Set(kAccessSectionId, &TsProgramDetector::Ignore);
  handlers_.Set(kMapSectionId, &TsProgramDetector::OnMap);
  handlers_.Set(kPrivateSectionId, &TsProgramDetector::OnPrivate);
}

TsProgramDetector::~TsProgramDetector() = default;

// A detector is made when an audio or video stream id first comes on the PID; after that it is
// returned for any stream id. The slot keeps ownership, and the result is null when there is none.
PesStreamDetector* TsProgramDetector::DetectorFor(uint32_t pid, uint32_t streamId) {
  if (pid >= kPidCount) return nullptr;
  Ref<PesStreamDetector>& slot = streams_[pid];
  if (!slot && (IsAudioStreamId(streamId) || IsVideoStreamId(streamId)))
    slot = MakeRef<PesStreamDetector>(FirstIdentifier(), static_cast<uint16_t>(pid));
  return slot.get();
}

// Succeeds with a null block when the detector is done but holds no association table. The block
// still belongs to the detector.
uint32_t TsProgramDetector::GetStreamInfo(const ParserInfoBlock** info) const {
  if (!IsDone() || info == nullptr) return kParseFailed;
  *info = info_ ? &info_->head : nullptr;
  return kParseOk;
}

uint32_t TsProgramDetector::OnAssociation(ParserInfoBlock& block) {
  if (!maps_.OnAssociation(block.As<PatSectionInfo>())) return kParseOk;
  SetStreamType(kTransportType);
  if (!info_) info_.reset(new (std::nothrow) InfoBlock<ProgramTable, kProgramTableId>);
  // A copy apart from the one in maps_, renewed with it, for GetStreamInfo to hand out.
  if (info_) info_->fields.CopyFrom(*maps_.Table());
  return kParseOk;
}

uint32_t TsProgramDetector::OnMap(ParserInfoBlock& block) {
  maps_.OnMap(block.As<PmtSectionInfo>());
  return kParseOk;
}

uint32_t TsProgramDetector::OnPrivate(ParserInfoBlock& block) {
  maps_.MarkPrivate(block.As<PrivateSectionInfo>().pid);
  return kParseOk;
}

// The packet's own fields are not used; its arrival is the moment to ask whether the children have
// finished.
uint32_t TsProgramDetector::OnPacketHeader(ParserInfoBlock&) {
  const ProgramMaps::Judgement j = maps_.Judge([this](uint32_t pid) {
    return StateOf(
        streams_, pid, +[](const Ref<PesStreamDetector>& d) { return d->IsDone(); });
  });
  if (j.judged && j.complete) SetDone();
  return kParseOk;
}

// Done is set first and taken back if any child is still not done after its own end of data.
void TsProgramDetector::EndOfData() {
  SetDone();
  bool all = true;
  for (auto& stream : streams_) {
    if (!stream) continue;
    stream->EndOfData();
    all = all && stream->IsDone();
  }
  // Lowers the count to the programs with a map or a mark, so GetProgramCount can answer for a cut
  // stream: three listed and two known gives 2.
  maps_.SetProgramCount(maps_.CountPrograms(false));
  if (!all) ClearDone();
}

uint32_t TsProgramDetector::GetProgramCount(uint16_t* count) const {
  *count = 0;
  if (!IsDone()) return kParseFailed;
  // Programs not all known is a success with a count of 0, not a failure. Otherwise programs that
  // have only a private mark are left out of the count.
  if (maps_.ProgramCount() < 1 || maps_.CountPrograms(false) != maps_.ProgramCount())
    return kParseOk;
  *count = static_cast<uint16_t>(maps_.CountPrograms(true));
  return kParseOk;
}

// Shares GetProgramCount's conditions, so it fails before the detector is done. The PID is 0 on
// failure.
uint32_t TsProgramDetector::FindProgramMapPid(uint16_t index, uint16_t* pid) const {
  *pid = 0;
  uint16_t count = 0;
  if (GetProgramCount(&count) != kParseOk || index >= count) return kParseFailed;
  uint32_t found = 0;
  if (!maps_.FindMapPid(index, &found)) return kParseFailed;
  *pid = static_cast<uint16_t>(found);
  return kParseOk;
}

TsProgramTracker::TsProgramTracker() : StreamTrackers(kPidCount) {
  handlers_.Set(kTsPacketHeaderId, &TsProgramTracker::OnPacketHeader);
  handlers_.Set(kAssociationSectionId, &TsProgramTracker::OnAssociation);
  handlers_.Set(kAccessSectionId, &TsProgramTracker::Ignore);
  handlers_.Set(kMapSectionId, &TsProgramTracker::OnMap);
  handlers_.Set(kPrivateSectionId, &TsProgramTracker::OnPrivate);
}

void TsProgramTracker::EndOfData() {
  // Active is set whatever state the children are in, unlike the detector's done, and from here on
  // OnMap and OnPrivate take nothing more.
  active_ = ended_ = true;
  for (auto& stream : streams_)
    if (stream) stream->EndOfData();
  maps_.SetProgramCount(maps_.CountPrograms(false));
}

uint32_t TsProgramTracker::OnAssociation(ParserInfoBlock& block) {
  // The table is renewed even when the tracker is active; only maps and marks are frozen then.
  maps_.OnAssociation(block.As<PatSectionInfo>());
  return kParseOk;
}

uint32_t TsProgramTracker::OnMap(ParserInfoBlock& block) {
  if (!active_) maps_.OnMap(block.As<PmtSectionInfo>());
  return kParseOk;
}

uint32_t TsProgramTracker::OnPrivate(ParserInfoBlock& block) {
  if (!active_) maps_.MarkPrivate(block.As<PrivateSectionInfo>().pid);
  return kParseOk;
}

uint32_t TsProgramTracker::OnPacketHeader(ParserInfoBlock&) {
  // Once active, the tracker is not judged again, so a later table cannot make it inactive here.
  if (active_) return kParseOk;
  const ProgramMaps::Judgement j = maps_.Judge([this](uint32_t pid) {
    return StateOf(
        streams_, pid, +[](const Ref<PacketHeaderParser>& t) { return t->IsActive(); });
  });
  active_ = j.judged && j.complete;
  return kParseOk;
}

}  // namespace kalem
