/*
 * Takes a transport stream apart into 188-byte packets and hands each PID's payload to a parser
 * made on demand: one kind for PES packets, one for program-specific sections. Input is aligned on
 * sync bytes, then runs through packet header, optional adaptation field and payload; each stage
 * may stop where a piece of input ends and resumes in the next call. The maps read by the section
 * parser tell which PIDs a selected program has. A PID's parser relies on the unit-start mark and
 * stream position set just before its payload is fed.
 */
#include "kalemspl/parser/internal/transport_parser.h"

#include <algorithm>
#include <cstring>

#include "kalemspl/parser/internal/audio_es_parser.h"
#include "kalemspl/parser/internal/multiplex_dispatcher.h"
#include "kalemspl/parser/internal/video_es_parser.h"
#include "kalemspl/parser/ts_programs.h"

namespace kalem {

namespace {

constexpr uint8_t kSyncByte = 0x47;

// The same codes the TsPesParser constructor registers a handler for; Parse uses this test to tell
// a PES header from a start code that belongs to the payload.
bool IsPesCode(int32_t code) { return (code >= 0xBC && code <= 0xF3) || code == 0xFF; }

bool IsMediaStreamId(uint32_t id) { return IsAudioStreamId(id) || IsVideoStreamId(id); }

}  // namespace

// PES packets of a PID.

TsPesParser::TsPesParser(uint16_t firstIdentifier, uint16_t pid)
    : SingleStreamParser(firstIdentifier, pid) {
  for (int code = 0xBC; code <= 0xF3; ++code) SetHandler(code, &TsPesParser::ParseTsPesHeader);
  SetHandler(0xFF, &TsPesParser::ParseTsPesHeader);
  SetStreamOutput(MakePesStreamOutput());
}

uint32_t TsPesParser::Probe(const uint8_t* data, int32_t length, uint32_t* type) {
  *type = 0;
  // Starting from all ones keeps the first bytes from completing a start code by themselves: the
  // test below needs 00 00 01 and an id that were really read. The first audio or video id decides
  // the type, and other ids are passed over.
  uint32_t window = kAllOnes;
  for (int32_t i = 0; i < length; ++i) {
    window = (window << 8) | data[i];
    if ((window & 0xFFFFFF00) != 0x00000100 || !IsMediaStreamId(data[i])) continue;
    *type =
        IsVideoStreamId(data[i]) ? PesStreamParser::kVideoPesType : PesStreamParser::kAudioPesType;
    return kParseOk;
  }
  return kParseFailed;
}

// `made` turns false only when a new detector cannot be allocated. A null result with `made` still
// true means that this PID has no PES detector to hang a child on. The first stream id seen fixes
// the kind of detector, since an existing child is returned as it is.
StreamDetector* TsPesParser::ChildDetector(uint32_t streamId, bool* made) {
  *made = true;
  auto* pes = dynamic_cast<PesStreamDetector*>(GetSecondParser());
  if (pes == nullptr) return nullptr;
  if (pes->Child() == nullptr) {
    const auto id = static_cast<uint16_t>(streamId);
    Ref<StreamDetector> detector;
    if (IsAudioStreamId(streamId)) detector = MakeRef<AudioStreamDetector>(FirstIdentifier(), id);
    else detector = MakeRef<VideoStreamDetector>(FirstIdentifier(), id);
    *made = static_cast<bool>(detector);
    pes->SetChild(detector.get());
  }
  return pes->Child();
}

uint32_t TsPesParser::ParseTsPesHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                                       int32_t* used) {
  uint32_t result = kParseOk;
  if (!ReadUnboundedPesHeader(block, data, length, used, &result)) return result;
  const uint32_t streamId = pes_.fields.stream_id;
  // The elementary stream's parser is found before the header block goes out, from the bytes right
  // after the header. Stream ids that are neither audio nor video get none here.
  if (IsMediaStreamId(streamId)) {
    StartCodeParser* child = nullptr;
    result = ChildFor(streamId, data + *used, length - *used, &child);
    if (result != kParseOk) return result;
  }
  // The header state is cleared before the dispatch, so that whatever the dispatch answers, the
  // next bytes are read as payload and not as more of this header.
  currentCode_ = -1;
  shiftRegister_ = kAllOnes;
  header_.Clear();
  return DispatchInfoBlock(&pes_.head);
}

uint32_t TsPesParser::FeedChild(const uint8_t* data, int32_t length, int64_t position,
                                int32_t* used) {
  *used = 0;
  if (!child_) {
    *used = length;  // no stream to give the bytes to
    return kParseOk;
  }
  // The child is told its place on every call, because the payload of one PID lies scattered over
  // packets and its positions do not run on from one piece to the next.
  child_->SetStreamPosition(position);
  return child_->Parse(data, length, -1, used);
}

uint32_t TsPesParser::Parse(const uint8_t* data, int32_t length, int32_t limit, int32_t* consumed) {
  int32_t amount = 0;
  uint32_t result = kParseOk;
  if (!BeginParse(length, limit, &amount, consumed, &result)) return result;
  int32_t done = 0;
  while (done < amount) {
    int32_t used = 0;
    // Two states alternate here. With no code pending and no unit start, the bytes are payload for
    // the child; after a unit start they are searched for a start code first. Positions are the
    // call's start plus `done`, as the parser's own position moves only at the end.
    if (currentCode_ < 0 && unitStart_ == 0) {
      result = FeedChild(data + done, amount - done, StreamPosition() + done, &used);
      done += used;
      // A child that takes nothing would keep this loop turning on the same bytes, so the call
      // ends and reports what was used so far.
      if (used == 0 || MustStop(result)) break;
      continue;
    }
    if (currentCode_ < 0) {
      done += ScanForStartCode(data + done, amount - done, StreamPosition() + done,
                               ParsedBytes() + done);
      // Finding a code ends the search for this unit: once its header is read, or the code proves
      // not to be a PES one, the bytes that follow go to the child until the next unit start.
      if (currentCode_ >= 0) unitStart_ = 0;
      continue;
    }
    ParserInfoBlock* block = nullptr;
    if (IsPesCode(currentCode_)) {
      result = ParseTsPesHeader(&block, data + done, amount - done, &used);
    } else {
      currentCode_ = -1;  // not a PES packet: its bytes go where the payload goes
    }
    done += used;
    if (MustStop(result)) break;
  }
  *consumed = done;
  return FinishParse(data, done, result);
}

// Program-specific sections of a PID.

PsiSectionParser::PsiSectionParser(uint16_t firstIdentifier, uint16_t pid)
    : StartCodeParser(firstIdentifier, pid),
      cat_(new (std::nothrow) CatSectionBlock),
      pmt_(new (std::nothrow) PmtSectionBlock) {
  // Only PID 0 carries the association table, a megabyte of program lists.
  if (pid == 0) pat_.reset(new (std::nothrow) PatSectionBlock);
  // A section is three bytes plus a 12-bit length, at most 4095, so this one reservation holds the
  // longest section without the vector growing again.
  section_.reserve(3 + 4095);
}

PsiSectionParser::~PsiSectionParser() = default;

// Null until a map has been read whole, so a caller never sees a half-filled stream list.
const ProgramStreams* PsiSectionParser::Streams() const {
  return pmt_ && pmt_->fields.streams.complete != 0 ? &pmt_->fields.streams : nullptr;
}

// Drops only the section being gathered. The tables already read stay, and with -1 nothing is read
// again before a unit start brings a new pointer byte.
void PsiSectionParser::ClearSectionState() {
  pendingSkip_ = -1;
  section_.clear();
}

void PsiSectionParser::ResetForSeek() {
  ClearSectionState();
  StartCodeParser::ResetForSeek();
}

void PsiSectionParser::Reset() {
  ClearSectionState();
  StartCodeParser::ResetForSeek();
}

uint32_t PsiSectionParser::Parse(const uint8_t* data, int32_t length, int32_t limit,
                                 int32_t* consumed) {
  int32_t amount = 0;
  uint32_t result = kParseOk;
  if (!BeginParse(length, limit, &amount, consumed, &result)) return result;
  int32_t done = 0;
  if (currentCode_ >= 0) unitStart_ = 0;  // a unit start inside a section reads no pointer
  if (unitStart_ != 0 && amount > 0) {
    // The first payload byte of a unit start is a pointer: the number of bytes to pass over before
    // the section begins. With 0 the section starts at the very next byte; with 5, five bytes
    // belonging to something earlier are skipped.
    pendingSkip_ = data[done++];
    unitStart_ = 0;
  }
  while (done < amount) {
    if (currentCode_ < 0) {
      if (pendingSkip_ < 0) {
        done = amount;  // after a section: nothing until the next unit start
        break;
      }
      const int32_t skip = std::min(pendingSkip_, amount - done);
      done += skip;
      pendingSkip_ -= skip;
      // When the skip ends exactly with the data, pendingSkip_ stays 0 and the section starts at
      // the first byte of the next call. It becomes -1 only once the table id has been taken.
      if (pendingSkip_ == 0 && done < amount) {
        sectionPosition_ = StreamPosition() + done;
        currentCode_ = data[done++];
        pendingSkip_ = -1;
        section_.assign(1, static_cast<uint8_t>(currentCode_));
      }
      continue;
    }
    int32_t used = 0;
    result = ReadSection(data + done, amount - done, &used);
    done += used;
    // A section that is not finished also ends the loop here; its bytes are already kept in
    // section_, so they count as consumed.
    if (result != kParseOk) break;
  }
  *consumed = done;
  Advance(done);
  return result;
}

int32_t PsiSectionParser::SectionSize() const {
  // Until the length field has arrived the size asked for is just those three bytes; then it is
  // the real one. The bytes B0 0D after the table id give 3 + 13 = 16.
  if (section_.size() < 3) return 3;
  return 3 + (((section_[1] & 0x0F) << 8) | section_[2]);
}

uint32_t PsiSectionParser::ReadSection(const uint8_t* data, int32_t length, int32_t* used) {
  const uint8_t table = section_[0];
  // Ids 0 to 2 are the association, access and map tables, and 0x40 to 0xFE private ones. For all
  // others the code is dropped, and since no skip is pending, the rest is ignored up to the next
  // unit start.
  const bool known = table <= 2 || (table >= 0x40 && table <= 0xFE);
  if (!known) {
    currentCode_ = -1;
    return kParseOk;
  }
  // Runs at most twice per section when the data suffices: first up to the length field, then,
  // with SectionSize now giving the full size, up to the section's end. Gathering may stop at any
  // byte and go on from section_'s size.
  while (static_cast<int32_t>(section_.size()) < SectionSize()) {
    if (*used == length) return kParseNeedMore;
    const int32_t take =
        std::min(SectionSize() - static_cast<int32_t>(section_.size()), length - *used);
    section_.insert(section_.end(), data + *used, data + *used + take);
    *used += take;
    // A table section longer than the syntax allows is damaged: passed over.
    if (table <= 2 && SectionSize() - 3 > kMaxTableSection) {
      currentCode_ = -1;
      return kParseOk;
    }
  }
  // Cleared before the section is handled, so that the parser is ready for the next one even if
  // the dispatch returns an error.
  currentCode_ = -1;
  return HandleSection();
}

// A table block that could not be allocated, or a section its reader refuses, dispatches nothing
// and still returns kParseOk, so one bad section does not stop the stream.
uint32_t PsiSectionParser::HandleSection() {
  ParserInfoBlock* block = nullptr;
  switch (section_[0]) {
    case 0x00:
      if (pat_ && ReadAssociation()) block = &pat_->head;
      break;
    case 0x01:
      // Twelve bytes are the smallest long-form section: eight of header and four of checksum.
      // ReadAccess relies on this test.
      if (cat_ && section_.size() >= 12) {
        ReadAccess();
        block = &cat_->head;
      }
      break;
    case 0x02:
      if (pmt_ && ReadMap()) block = &pmt_->head;
      break;
    default:
      ReadPrivate();
      block = &private_.head;
      break;
  }
  if (block == nullptr) return kParseOk;
  block->position = sectionPosition_;
  return DispatchInfoBlockNoOutput(block);
}

namespace {

// The long-form header shared by the program tables, after section_length.
struct LongHeader {
  uint32_t id_extension, version, current_next, number, last;
};
// Reads up to s[7], so callers must have checked the section's size. The version is the five bits
// between two reserved bits and the current/next flag: 0xC3 gives version 1, current.
LongHeader ReadLongHeader(const std::vector<uint8_t>& s) {
  return {static_cast<uint32_t>((s[3] << 8) | s[4]), (s[5] >> 1) & 0x1Fu, s[5] & 1u, s[6], s[7]};
}

// The header fields every table's block has.
template <class Info>
LongHeader FillLongHeader(Info& f, const std::vector<uint8_t>& s) {
  const LongHeader h = ReadLongHeader(s);
  f.table_id = s[0];
  f.section_syntax_indicator = s[1] >> 7;
  f.section_length = static_cast<uint32_t>(((s[1] & 0x0F) << 8) | s[2]);
  f.section_bytes_left = 0;
  f.version_number = h.version;
  f.current_next_indicator = h.current_next;
  f.section_number = h.number;
  f.last_section_number = h.last;
  return h;
}

// Picks up the checksum stored in the last four bytes, most significant first; nothing is computed
// from the section.
uint32_t Crc(const std::vector<uint8_t>& s) {
  const size_t e = s.size();
  return (static_cast<uint32_t>(s[e - 4]) << 24) | (s[e - 3] << 16) | (s[e - 2] << 8) | s[e - 1];
}

// The top three bits of the first byte are reserved and masked off: E1 00 gives PID 0x100.
uint32_t Pid13(uint8_t high, uint8_t low) {
  return static_cast<uint32_t>(((high & 0x1F) << 8) | low);
}
uint32_t Length12(uint8_t high, uint8_t low) {
  return static_cast<uint32_t>(((high & 0x0F) << 8) | low);
}

}  // namespace

// The table a section describes: the next one, or the current one, which takes the
// next one over when that is of the section's version.
bool PsiSectionParser::ReadAssociation() {
  const std::vector<uint8_t>& s = section_;
  if (s.size() < 12) return false;
  PatSectionInfo& f = pat_->fields;
  const LongHeader h = FillLongHeader(f, s);
  f.transport_stream_id = h.id_extension;
  const auto version = static_cast<int32_t>(h.version);
  ProgramTable& table = h.current_next != 0 ? f.current : f.next;
  if (h.current_next == 0) {
    if (version != f.next.version) f.next.Restart(version);
  } else if (version != f.current.version) {
    if (version == f.next.version) f.current.CopyFrom(f.next);
    else f.current.Restart(version);
  }
  // Taken after the version switch above, which may restart the table, and before entries are
  // added. A section that was already noted, or one for a complete table, is walked for the
  // block's fields but adds nothing, so repeats make no duplicate programs.
  const bool fresh = table.complete == 0 && !table.Has(h.number);
  const size_t end = s.size();
  // Each entry is four bytes and the checksum must stay behind it, hence the 8: a 12-byte section
  // has no entry, a 16-byte one has a single entry at offset 8.
  for (size_t p = 8; p + 8 <= end; p += 4) {
    f.program_number = static_cast<uint32_t>((s[p] << 8) | s[p + 1]);
    f.pid = Pid13(s[p + 2], s[p + 3]);
    if (fresh) table.Add(f.program_number, f.pid);
  }
  f.crc_32 = Crc(s);
  if (fresh) table.NoteSection(h.number, h.last);
  return true;
}

// The first complete map fixes the streams; one that lists more streams than a map
// holds is refused.
bool PsiSectionParser::ReadMap() {
  const std::vector<uint8_t>& s = section_;
  // Sixteen is the fixed part, twelve bytes up to the end of program_info_length, plus the
  // checksum.
  if (s.size() < 16) return false;
  const size_t end = s.size();
  const size_t first = 12 + Length12(s[10], s[11]);
  int32_t count = 0;
  // The entries are counted before any field is written, so a refused map leaves the block and the
  // stream list as they were. An entry needs its five fixed bytes with four of checksum after
  // them; each step moves on by at least five, so the walk ends for any length found.
  for (size_t p = first; p + 9 <= end; p += 5 + Length12(s[p + 3], s[p + 4])) ++count;
  if (count > ProgramStreams::kMaxStreams) return false;
  PmtSectionInfo& f = pmt_->fields;
  f.program_number = FillLongHeader(f, s).id_extension;
  f.pcr_pid = Pid13(s[8], s[9]);
  f.program_info_length = Length12(s[10], s[11]);
  f.program_info_bytes_left = 0;
  ProgramStreams& streams = f.streams;
  for (size_t p = first; p + 9 <= end; p += 5 + f.es_info_length) {
    f.stream_type = s[p];
    f.elementary_pid = Pid13(s[p + 1], s[p + 2]);
    f.es_info_length = Length12(s[p + 3], s[p + 4]);
    f.es_info_bytes_left = 0;
    // Later maps still refresh the block's per-entry fields, but the list stays as first read. The
    // jump comes after es_info_length is set, because the loop's step uses it.
    if (streams.complete != 0) continue;
    const auto i = static_cast<size_t>(streams.stream_count++);
    streams.stream_type[i] = f.stream_type;
    streams.elementary_pid[i] = f.elementary_pid;
  }
  f.crc_32 = Crc(s);
  // Set only after the whole list is filled, as Streams() takes it as leave to hand the list out.
  streams.complete = 1;
  streams.map_pid = Pid();
  return true;
}

void PsiSectionParser::ReadAccess() {
  const std::vector<uint8_t>& s = section_;
  CatSectionInfo& f = cat_->fields;
  FillLongHeader(f, s);
  const size_t end = s.size();
  // Walks the descriptors between the header and the checksum. The fields keep the values of the
  // last descriptor read, and a descriptor too short for a system id and a PID leaves those two
  // untouched.
  for (size_t p = 8; p + 4 < end; p += 2 + f.descriptor_length) {
    f.descriptor_tag = s[p];
    f.descriptor_length = s[p + 1];
    f.descriptor_bytes_left = 0;
    if (f.descriptor_length >= 4 && p + 6 <= end) {
      f.ca_system_id = static_cast<uint32_t>((s[p + 2] << 8) | s[p + 3]);
      f.ca_pid = Pid13(s[p + 4], s[p + 5]);
    }
  }
  f.crc_32 = Crc(s);
}

void PsiSectionParser::ReadPrivate() {
  PrivateSectionInfo& f = private_.fields;
  f.pid = Pid();
  // All private tables are reported under this one kind, whatever their own table id is.
  // ReadSection has gathered at least three bytes by now, so the two read here exist.
  f.table_kind = 0x40;
  f.section_syntax_indicator = section_[1] >> 7;
  f.private_indicator = (section_[1] >> 6) & 1;
  f.section_length = Length12(section_[1], section_[2]);
  f.section_bytes_left = 0;
}

// The transport stream.

TransportStreamParser::TransportStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : StartCodeParser(firstIdentifier, secondIdentifier), children_(kPidCount) {
  SetSync(1, kSyncByte, 0xFF, -1);
  // Real counters run from 0 to 15, so -1 can never equal one, and the first packet of a PID is
  // not taken for a repeat.
  lastContinuity_.fill(-1);
}

TransportStreamParser::~TransportStreamParser() = default;

uint32_t TransportStreamParser::Probe(const uint8_t* data, int32_t length, uint32_t* type) {
  *type = 0;
  // Two sync bytes 188 bytes apart are wanted, the first of them within the first 189 bytes. That
  // range covers data that begins in the middle of a packet.
  if (length < 2 * kPacketSize) return kParseFailed;
  for (int32_t p = 0; p <= kPacketSize && p + kPacketSize < length; ++p) {
    if (data[p] != kSyncByte || data[p + kPacketSize] != kSyncByte) continue;
    *type = kTransportType;
    return kParseOk;
  }
  return kParseFailed;
}

StartCodeParser* TransportStreamParser::ChildOf(uint32_t pid) const {
  if (pid == 0) return association_.get();
  if (pid == 1) return access_.get();
  return pid < kPidCount ? children_[pid].get() : nullptr;
}

// The place where a PID's parser is stored, empty or not. PIDs 2 to 15 and the last one have no
// place, so their payload never gets a parser and is dropped.
Ref<StartCodeParser>* TransportStreamParser::SlotOf(uint32_t pid) {
  if (pid == 0) return &association_;
  if (pid == 1) return &access_;
  if ((pid >= 2 && pid <= 15) || pid >= kPidCount - 1) return nullptr;
  return &children_[pid];
}

// Reaches only the PIDs in childPids_, which were listed after their parser was made, so none is
// null. PIDs 0 and 1 are kept apart and the callers see to them.
void TransportStreamParser::ForEachChild(void (StartCodeParser::*call)()) {
  for (uint16_t pid : childPids_) (children_[pid].get()->*call)();
}

// Zero until a program is selected and its map has been read.
uint16_t TransportStreamParser::GetStreamCount() const {
  const auto* map = dynamic_cast<const PsiSectionParser*>(selectedMap_.get());
  const ProgramStreams* streams = map ? map->Streams() : nullptr;
  return streams ? static_cast<uint16_t>(streams->stream_count) : 0;
}

StartCodeParser* TransportStreamParser::GetStream(uint16_t index) const {
  if (index >= GetStreamCount()) return nullptr;
  // The count above is nonzero only if selectedMap_ is a section parser with a complete list,
  // which is why the plain cast and the unchecked Streams() hold here.
  const auto& map = static_cast<const PsiSectionParser&>(*selectedMap_);
  StartCodeParser* child = ChildOf(map.Streams()->elementary_pid[index]);
  // Selecting a program switches all children off; asking for a stream is what switches its parser
  // on again. Null means that no parser has been made for that PID yet.
  if (child != nullptr) child->SetEnabled(true);
  return child;
}

uint16_t TransportStreamParser::GetProgramCount() const {
  const auto* detector = dynamic_cast<const TsProgramDetector*>(GetSecondParser());
  uint16_t count = 0;
  if (detector != nullptr) detector->GetProgramCount(&count);
  return count;
}

uint32_t TransportStreamParser::SelectProgram(uint16_t program) {
  auto* detector = dynamic_cast<TsProgramDetector*>(GetSecondParser());
  if (detector == nullptr || !detector->IsDone()) return kParseFailed;
  if (GetPacketHeaderParser() != nullptr && !GetPacketHeaderParser()->IsActive())
    return kParseFailed;
  if (program == selected_) return kParseOk;
  // The old selection is undone before the new map is looked up. If the lookup fails, no program
  // is selected and the children stay off, rather than a mix of the two programs.
  selectedMap_.Clear();
  selected_ = -1;
  for (uint16_t pid : childPids_) children_[pid]->SetEnabled(false);
  uint16_t mapPid = 0;
  if (detector->FindProgramMapPid(program, &mapPid) != kParseOk) return kParseFailed;
  if (auto* root = dynamic_cast<TransportStreamDispatcher*>(GetStreamDispatcher()))
    root->SelectProgram(mapPid);
  // The map's parser may not exist yet; the reference is then null and GetStreamCount answers 0.
  selectedMap_ = Ref<StartCodeParser>(ChildOf(mapPid));
  selected_ = program;
  return kParseOk;
}

// One full child is enough, as the packets of all PIDs come through the same input and cannot be
// read past it.
bool TransportStreamParser::IsOutputFull() const {
  return std::any_of(childPids_.begin(), childPids_.end(),
                     [this](uint16_t pid) { return children_[pid]->IsOutputFull(); });
}

// After a jump the next byte starts no known packet. The continuity counters are forgotten too: a
// packet at the new place may carry the old number by chance and would be dropped as a repeat.
void TransportStreamParser::ClearPacketState() {
  packet_.head.step = adaptation_.head.step = 0;
  fieldSize_ = prefixSize_ = 0;
  dropRest_ = false;
  held_.clear();
  stepEnd_ = -1;
  lastContinuity_.fill(-1);
}

void TransportStreamParser::ResetForSeek() {
  ForEachChild(&StartCodeParser::ResetForSeek);
  if (association_) association_->ResetForSeek();
  if (access_) access_->ResetForSeek();
  ClearPacketState();
  StartCodeParser::ResetForSeek();
}

void TransportStreamParser::Reset() {
  ForEachChild(&StartCodeParser::Reset);
  if (association_) association_->Reset();
  if (access_) access_->Reset();
  ClearPacketState();
  StartCodeParser::Reset();
}

void TransportStreamParser::EndOfData() {
  if (IsStopped()) return;
  int32_t used = 0;
  // Held bytes are settled before the children are told of the end, so that the last packet's
  // payload still reaches them. No more data can come, so JudgePacket no longer waits.
  if (!held_.empty()) DecideHeld(nullptr, 0, true, &used);
  ForEachChild(&StartCodeParser::EndOfData);
  StartCodeParser::EndOfData();
}

// Bytes before a sync byte are dropped, and a packet that is not followed by one
// simply sends the search on to the next. A sync byte whose next packet's sync byte
// lies in the data must have it there: reading resumes at places inside packets after
// a jump, where payload bytes of 0x47 would be taken for packet starts. A packet in step
// with the one before it is judged on what follows (see JudgePacket).
uint32_t TransportStreamParser::Parse(const uint8_t* data, int32_t length, int32_t limit,
                                      int32_t* consumed) {
  int32_t amount = 0;
  uint32_t result = kParseOk;
  if (!BeginParse(length, limit, &amount, consumed, &result)) return result;
  int32_t done = 0;
  // Bytes kept from earlier calls come first in the stream. If they end inside a packet,
  // currentCode_ stays set and the loop below continues that packet with the new data.
  if (!held_.empty()) {
    result = DecideHeld(data, amount, false, &done);
    if (MustStop(result)) {
      *consumed = done;
      return result;
    }
  }
  while (done < amount) {
    if (currentCode_ < 0) {
      // stepEnd_ is where the last complete packet ended. A sync byte exactly there needs no
      // search and is judged more leniently than one found by searching.
      const bool inStep = StreamPosition() + done == stepEnd_ && data[done] == kSyncByte;
      if (!inStep) done = FindSync(data, amount, done);
      if (done == amount) break;
      const Verdict verdict = JudgePacket(data + done, amount - done, inStep, false);
      if (verdict == Verdict::kWait) {
        // The undecided bytes are copied and count as consumed, so the caller need not offer them
        // again.
        done += Hold(data, amount, done, inStep);
        break;
      }
      if (verdict == Verdict::kDrop) {
        // Only the sync byte itself is passed over, since the next real packet may start anywhere
        // after it, even inside the packet just refused.
        ++done;
        continue;
      }
      syncPosition_ = StreamPosition() + done;
      syncCounter_ = ParsedBytes() + done;
      currentCode_ = kSyncByte;
      ++done;
    }
    int32_t used = 0;
    result = ParsePacket(data + done, amount - done, &used);
    done += used;
    if (MustStop(result)) break;
  }
  *consumed = done;
  if (result == kParseOk || result == kParseNeedMore) Advance(done);
  return result;
}

// A packet whose next one does not start 188 bytes on is cut short when the next one starts
// inside it: a sync byte there that has its own next one 188 bytes on. Otherwise, in step
// with the packet before, it is whole, and the bytes after it are the remains of a packet
// that lost its own sync byte (or junk). Out of step, only the sync byte 188 bytes on counts.
TransportStreamParser::Verdict TransportStreamParser::JudgePacket(const uint8_t* bytes,
                                                                  int32_t size, bool inStep,
                                                                  bool atEnd) {
  // The byte at offset 188 is the one that decides, so 188 bytes or fewer cannot settle it. At the
  // end of the data such a packet is taken as it is.
  if (size <= kPacketSize) return atEnd ? Verdict::kTake : Verdict::kWait;
  if (bytes[kPacketSize] == kSyncByte) return Verdict::kTake;
  if (!inStep) return Verdict::kDrop;
  for (int32_t next = 1; next < kPacketSize; ++next) {
    if (bytes[next] != kSyncByte) continue;
    // With sync bytes at 100 and 288 the packet was cut after 100 bytes and is dropped. If the
    // data ends before 288, the answer waits. The last candidate, at 187, looks at byte 375, so
    // 376 bytes always bring a verdict.
    if (next + kPacketSize >= size) return atEnd ? Verdict::kTake : Verdict::kWait;
    if (bytes[next + kPacketSize] == kSyncByte) return Verdict::kDrop;
  }
  return Verdict::kTake;
}

int32_t TransportStreamParser::Hold(const uint8_t* data, int32_t amount, int32_t from,
                                    bool inStep) {
  // The parser's own position moves past the held bytes when the call ends, so their place and
  // counter are kept separately.
  heldPosition_ = StreamPosition() + from;
  heldCounter_ = ParsedBytes() + from;
  heldInStep_ = inStep;
  held_.assign(data + from, data + amount);
  return amount - from;
}

void TransportStreamParser::DropHeldTo(size_t from) {
  // `from` is 1 when the first byte is a refused sync byte, and 0 when that byte has not been
  // looked at. If no sync byte is found, everything held is dropped. What remains was found by
  // searching and so is no longer in step.
  const auto sync = std::find(held_.begin() + static_cast<ptrdiff_t>(from), held_.end(), kSyncByte);
  const auto dropped = static_cast<int64_t>(sync - held_.begin());
  heldPosition_ += dropped;
  heldCounter_ += dropped;
  heldInStep_ = false;
  held_.erase(held_.begin(), sync);
}

uint32_t TransportStreamParser::DecideHeld(const uint8_t* data, int32_t amount, bool atEnd,
                                           int32_t* used) {
  *used = 0;
  while (!held_.empty()) {
    // The held bytes and as many new ones as a verdict may need, in one piece.
    std::array<uint8_t, kJudgedBytes> window;
    const auto heldSize = static_cast<int32_t>(held_.size());
    // New bytes are only looked at here, not consumed. `used` changes only on a wait, when they
    // join the held ones; otherwise Parse reads them afterwards from its own data.
    const int32_t added = std::min(amount, kJudgedBytes - heldSize);
    std::copy(held_.begin(), held_.end(), window.begin());
    if (added > 0) std::copy_n(data, added, window.begin() + heldSize);
    const Verdict verdict = JudgePacket(window.data(), heldSize + added, heldInStep_, atEnd);
    if (verdict == Verdict::kWait) {
      held_.insert(held_.end(), data, data + amount);
      *used = amount;
      return kParseOk;
    }
    if (verdict == Verdict::kDrop) {
      DropHeldTo(1);
      continue;
    }
    syncPosition_ = heldPosition_;
    syncCounter_ = heldCounter_;
    currentCode_ = kSyncByte;
    // When fewer than 188 bytes are held, only these are parsed now. ParsePacket remembers its
    // step, and the rest of the packet comes from the new data.
    const int32_t packet = std::min(heldSize, kPacketSize);
    int32_t taken = 0;
    const uint32_t result = ParsePacket(held_.data() + 1, packet - 1, &taken);
    // A whole packet held with bytes after it: those are searched as the rest was.
    heldPosition_ += packet;
    heldCounter_ += packet;
    // The packet is removed whatever its result, so an error does not have it parsed a second
    // time.
    held_.erase(held_.begin(), held_.begin() + packet);
    if (result != kParseOk && result != kParseNeedMore) return result;
    heldInStep_ = true;
    if (!held_.empty() && held_[0] != kSyncByte) DropHeldTo(0);
    // A stop between two held packets leaves the others held, and the next call begins with them.
    if (MustStop(kParseOk)) return kParseOk;
  }
  return kParseOk;
}

// In step, every packet starts with its sync byte: the byte search is only for the
// places in between.
int32_t TransportStreamParser::FindSync(const uint8_t* data, int32_t amount, int32_t from) {
  for (; from < amount; ++from) {
    if (data[from] != kSyncByte) {
      const void* sync = std::memchr(data + from, kSyncByte, static_cast<size_t>(amount - from));
      if (sync == nullptr) return amount;
      from = static_cast<int32_t>(static_cast<const uint8_t*>(sync) - data);
    }
    // A sync byte whose partner lies beyond the data is returned as well, because it cannot be
    // ruled out here; JudgePacket then makes the caller wait. Returning `amount` means that no
    // candidate was found.
    if (from + kPacketSize >= amount || data[from + kPacketSize] == kSyncByte) return from;
  }
  return amount;
}

inline void TransportStreamParser::ReadPacketHeader(uint8_t byte) {
  TsPacketHeaderInfo& f = packet_.fields;
  switch (packet_.head.step) {
    case kHeader0:
      packet_.head.position = syncPosition_;
      packet_.head.counter = syncCounter_;
      // Counts the packet's bytes after the sync byte. Each header byte takes one off below, so
      // 187 becomes 184 when the three are read, the largest payload a packet can have.
      f.bytes_left = kPacketSize - 1;
      f.transport_error_indicator = byte >> 7;
      f.payload_unit_start_indicator = (byte >> 6) & 1;
      f.transport_priority = (byte >> 5) & 1;
      // The PID spans two bytes: its upper five bits are set here, and the next byte is joined to
      // them.
      f.pid = static_cast<uint32_t>(byte & 0x1F) << 8;
      break;
    case kHeader1:
      f.pid |= byte;
      break;
    default:
      f.transport_scrambling_control = byte >> 6;
      f.adaptation_field_control = (byte >> 4) & 3;
      f.continuity_counter = byte & 0x0F;
      fieldSize_ = prefixSize_ = 0;
      dropRest_ = false;
      break;
  }
  --f.bytes_left;
  ++packet_.head.step;
}

uint32_t TransportStreamParser::ParsePacket(const uint8_t* data, int32_t length, int32_t* used) {
  TsPacketHeaderInfo& f = packet_.fields;
  *used = 0;
  // The step is raised only when a stage is complete. On kParseNeedMore or an error the next call
  // re-enters at the same stage, with the header fields and bytes_left as they were left.
  while (packet_.head.step < kAdaptation) {
    if (*used == length) return kParseNeedMore;
    ReadPacketHeader(data[(*used)++]);
  }
  if (packet_.head.step == kAdaptation) {
    if (f.adaptation_field_control >= 2) {
      int32_t taken = 0;
      const uint32_t result = ReadAdaptationField(data + *used, length - *used, &taken);
      *used += taken;
      if (result != kParseOk) return result;
    }
    packet_.head.step = kChildren;
  }
  if (packet_.head.step == kChildren) {
    const uint32_t result = DispatchInfoBlockNoOutput(&packet_.head);
    // The step stays at kChildren when the dispatch fails, so the packet's block is offered again
    // before any payload is touched.
    if (result != kParseOk) return result;
    packet_.head.step = kPrefix;
  }
  if (packet_.head.step == kPrefix) {
    const uint32_t result = PrepareChild(data, length, used);
    if (result != kParseOk) return result;
    packet_.head.step = kPayload;
  }
  FeedPayload(data, length, used);
  if (f.bytes_left > 0) return kParseNeedMore;
  EndOfPacket();
  return kParseOk;
}

// The adaptation field is gathered whole (it never leaves its packet), then read.
uint32_t TransportStreamParser::ReadAdaptationField(const uint8_t* data, int32_t length,
                                                    int32_t* used) {
  TsPacketHeaderInfo& p = packet_.fields;
  if (length == 0) return kParseNeedMore;
  if (fieldSize_ == 0) {
    // The length is cut to what the packet still holds. With 184 bytes left after the header the
    // most is 183, so a damaged length can neither run into the next packet nor make bytes_left
    // negative.
    field_[0] = std::min<uint8_t>(data[(*used)++], static_cast<uint8_t>(p.bytes_left - 1));
    fieldSize_ = 1;
    --p.bytes_left;
  }
  // field_ begins with the length byte itself, hence the 1. fieldSize_ tells how much has been
  // gathered, which lets the field be cut anywhere between calls.
  const int32_t wanted = 1 + field_[0];
  const int32_t take = std::min(wanted - fieldSize_, length - *used);
  std::memcpy(field_.data() + fieldSize_, data + *used, static_cast<size_t>(take));
  fieldSize_ += take;
  *used += take;
  p.bytes_left -= static_cast<uint32_t>(take);
  if (fieldSize_ < wanted) return kParseNeedMore;
  DecodeAdaptationField();
  return kParseOk;
}

void TransportStreamParser::DecodeAdaptationField() {
  AdaptationFieldInfo& f = adaptation_.fields;
  f.adaptation_field_length = field_[0];
  // A length of 0 is a lone stuffing byte: no flags byte follows it, and the other fields keep
  // their earlier values.
  if (f.adaptation_field_length == 0) return;
  const uint8_t flags = field_[1];
  f.discontinuity_indicator = flags >> 7;
  f.random_access_indicator = (flags >> 6) & 1;
  f.elementary_stream_priority_indicator = (flags >> 5) & 1;
  f.pcr_flag = (flags >> 4) & 1;
  f.opcr_flag = (flags >> 3) & 1;
  f.splicing_point_flag = (flags >> 2) & 1;
  f.transport_private_data_flag = (flags >> 1) & 1;
  f.adaptation_field_extension_flag = flags & 1;
  const uint8_t* b = field_.data() + 2;
  // `end` is one past the field's last byte. Each optional piece is read only if it fits before
  // `end`, because the flags may promise more than the length allows.
  const uint8_t* end = field_.data() + 1 + f.adaptation_field_length;
  // A clock is a 33-bit base, six reserved bits and a 9-bit extension, in six bytes. The bytes 00
  // 00 00 01 80 00 give base 2 + 1 = 3 and extension 0.
  auto clock = [](const uint8_t* c, uint64_t* base, uint32_t* extension) {
    *base = (static_cast<uint64_t>(c[0]) << 25) | (static_cast<uint64_t>(c[1]) << 17) |
            (static_cast<uint64_t>(c[2]) << 9) | (static_cast<uint64_t>(c[3]) << 1) | (c[4] >> 7);
    *extension = static_cast<uint32_t>(((c[4] & 1) << 8) | c[5]);
  };
  if (f.pcr_flag != 0 && end - b >= 6) {
    clock(b, &f.program_clock_reference_base, &f.program_clock_reference_extension);
    b += 6;
    // The streams' time stamps are judged by the clock (a damaged one is no new time base).
    if (PacketHeaderParser* tracker = GetPacketHeaderParser())
      tracker->NoteClock(static_cast<int64_t>(f.program_clock_reference_base));
  }
  if (f.opcr_flag != 0 && end - b >= 6) {
    clock(b, &f.original_program_clock_reference_base,
          &f.original_program_clock_reference_extension);
    b += 6;
  }
  if (f.splicing_point_flag != 0 && end - b >= 1) f.splice_countdown = *b++;
  if (f.transport_private_data_flag != 0 && end - b >= 1) {
    f.transport_private_data_length = *b++;
    // Private data said to be longer than the field moves only to its end, and the extension below
    // then finds no room and is skipped.
    b += std::min<ptrdiff_t>(f.transport_private_data_length, end - b);
  }
  if (f.adaptation_field_extension_flag == 0 || end - b < 2) return;
  f.adaptation_field_extension_length = b[0];
  f.ltw_flag = b[1] >> 7;
  f.piecewise_rate_flag = (b[1] >> 6) & 1;
  f.seamless_splice_flag = (b[1] >> 5) & 1;
  b += 2;
  if (f.ltw_flag != 0 && end - b >= 2) {
    f.ltw_valid_flag = b[0] >> 7;
    f.ltw_offset = static_cast<uint32_t>(((b[0] & 0x7F) << 8) | b[1]);
    b += 2;
  }
  if (f.piecewise_rate_flag != 0 && end - b >= 3) {
    f.piecewise_rate = static_cast<uint32_t>(((b[0] & 0x3F) << 16) | (b[1] << 8) | b[2]);
    b += 3;
  }
  if (f.seamless_splice_flag != 0 && end - b >= 5) {
    f.splice_type = b[0] >> 4;
    // The 33-bit time is stored as 3, 15 and 15 bits with a marker bit after each group; the
    // shifts by one remove the markers.
    f.dts_next_au = (static_cast<uint64_t>((b[0] >> 1) & 7) << 30) |
                    (static_cast<uint64_t>(b[1]) << 22) | (static_cast<uint64_t>(b[2] >> 1) << 15) |
                    (static_cast<uint64_t>(b[3]) << 7) | (b[4] >> 1);
  }
}

bool TransportStreamParser::PayloadDropped() const {
  const TsPacketHeaderInfo& f = packet_.fields;
  const bool payload = f.adaptation_field_control == 1 || f.adaptation_field_control == 3;
  // A packet may be sent twice with the same continuity counter, and the second copy must not
  // reach the child again. The stored counter changes only in EndOfPacket, so the answer holds for
  // the whole packet.
  const bool repeat = lastContinuity_[f.pid] == static_cast<int8_t>(f.continuity_counter);
  return !payload || repeat || dropRest_ || ChildOf(f.pid) == nullptr;
}

// Makes the PID's child on its first unit start, from the payload's first four bytes
// (gathered, so that a packet may be cut anywhere), and tells it where its bytes lie.
uint32_t TransportStreamParser::PrepareChild(const uint8_t* data, int32_t length, int32_t* used) {
  TsPacketHeaderInfo& f = packet_.fields;
  const bool payload = f.adaptation_field_control == 1 || f.adaptation_field_control == 3;
  // The same tests as in PayloadDropped: a packet whose payload is going to be dropped must not
  // create a parser or mark a unit start.
  if (!payload || lastContinuity_[f.pid] == static_cast<int8_t>(f.continuity_counter))
    return kParseOk;
  Ref<StartCodeParser>* slot = SlotOf(f.pid);
  if (slot == nullptr) return kParseOk;
  // PIDs 0 and 1 always carry sections, so their parser is made without looking at the payload.
  // For the others the first bytes decide, and at least four of them must be there; the gathered
  // ones are added back because bytes_left no longer counts them.
  if (!*slot && f.pid <= 1) {
    *slot = MakeSectionChild(f.pid);
    if (!*slot) return kParseNullPointer;
  } else if (!*slot && f.payload_unit_start_indicator != 0 &&
             f.bytes_left + static_cast<uint32_t>(prefixSize_) >= kPrefixSize) {
    const int32_t take = std::min(kPrefixSize - prefixSize_, length - *used);
    std::memcpy(prefix_.data() + prefixSize_, data + *used, static_cast<size_t>(take));
    prefixSize_ += take;
    *used += take;
    f.bytes_left -= static_cast<uint32_t>(take);
    // The step is still kPrefix, so the next call returns here and gathers the missing bytes.
    if (prefixSize_ < kPrefixSize) return kParseNeedMore;
    const uint32_t result = MakeChild(f.pid, prefix_.data());
    if (result != kParseOk) return result;
  }
  // Without a unit start there is no parser yet, and the payload is dropped. The position set
  // below is that of the first payload byte: with no adaptation field and four bytes gathered it
  // is sync + 188 - 180 - 4 = sync + 4.
  if (!*slot) return kParseOk;
  (*slot)->SetUnitStart(f.payload_unit_start_indicator);
  (*slot)->SetStreamPosition(syncPosition_ + kPacketSize - f.bytes_left - prefixSize_);
  int32_t taken = 0;
  // The gathered bytes were already taken off the payload, so the new parser must get them here,
  // ahead of what FeedPayload gives it.
  if (prefixSize_ > 0) (*slot)->Parse(prefix_.data(), prefixSize_, -1, &taken);
  return kParseOk;
}

Ref<StartCodeParser> TransportStreamParser::MakeSectionChild(uint32_t pid) {
  Ref<StartCodeParser> child =
      MakeRef<PsiSectionParser>(FirstIdentifier(), static_cast<uint16_t>(pid));
  if (!child) return child;
  child->SetSecondParser(GetSecondParser());
  child->SetPacketHeaderParser(GetPacketHeaderParser());
  if (GetStreamDispatcher() != nullptr && GetPacketHeaderParser() != nullptr)
    child->SetStreamDispatcher(GetStreamDispatcher());
  return child;
}

uint32_t TransportStreamParser::MakeChild(uint32_t pid, const uint8_t* payload) {
  // A PES packet starts with 00 00 01 and its stream id. Anything else is taken for sections,
  // whose payload begins with the pointer byte: 00 02 B0, for instance, opens a map.
  if (payload[0] == 0 && payload[1] == 0 && payload[2] == 1)
    return MakePesChild(pid, payload[3], payload, kPrefixSize);
  children_[pid] = MakeSectionChild(pid);
  if (!children_[pid]) return kParseNullPointer;
  // Listed only after the parser exists, since the list is followed without null checks.
  childPids_.push_back(static_cast<uint16_t>(pid));
  return kParseOk;
}

// A PES PID's child takes its detector, tracker and dispatcher from the chain's
// per-PID tables.
uint32_t TransportStreamParser::MakePesChild(uint32_t pid, uint32_t streamId,
                                             const uint8_t* payload, int32_t atHand) {
  Ref<StartCodeParser> child = MakeRef<TsPesParser>(FirstIdentifier(), static_cast<uint16_t>(pid));
  if (!child) return kParseNullPointer;
  uint32_t ignored = 0;
  child->Probe(payload, atHand, &ignored);
  const bool media = IsMediaStreamId(streamId);
  const bool audio = IsAudioStreamId(streamId);
  auto* detectors = dynamic_cast<TsProgramDetector*>(GetSecondParser());
  child->SetSecondParser(detectors ? detectors->DetectorFor(pid, streamId) : nullptr);
  auto* trackers = dynamic_cast<TsProgramTracker*>(GetPacketHeaderParser());
  // Only audio and video have a tracker, and the dispatcher below depends on one. Other PES
  // streams get a parser without either.
  PacketHeaderParser* tracker = trackers && media ? trackers->TrackerFor(pid, audio) : nullptr;
  child->SetPacketHeaderParser(tracker);
  auto* root = dynamic_cast<MultiplexDispatcher*>(GetStreamDispatcher());
  if (root != nullptr && tracker != nullptr) {
    StreamDispatcher* dispatcher = root->ChildFor(pid, audio, tracker);
    // The child is not stored yet, so after this failure the PID still has no parser, and a later
    // unit start tries again.
    if (dispatcher == nullptr) return kParseNullPointer;
    child->SetStreamDispatcher(dispatcher);
  }
  children_[pid] = std::move(child);
  childPids_.push_back(static_cast<uint16_t>(pid));
  return kParseOk;
}

// A child that takes nothing would be given the same bytes for ever: the rest of
// its packet is dropped.
void TransportStreamParser::FeedPayload(const uint8_t* data, int32_t length, int32_t* used) {
  TsPacketHeaderInfo& f = packet_.fields;
  while (f.bytes_left > 0 && *used < length) {
    const int32_t available = length - *used;
    int32_t taken = 0;
    if (!PayloadDropped()) {
      // The child is offered the rest of the packet's payload as its length, while the limit says
      // how many of those bytes are really at hand.
      ChildOf(f.pid)->Parse(data + *used, static_cast<int32_t>(f.bytes_left), available, &taken);
      dropRest_ = taken <= 0;
    }
    // Dropped or refused bytes are still counted, because the packet's end is found by bytes_left
    // reaching 0. With dropRest_ set, the remaining passes skip the child.
    if (taken <= 0) taken = std::min(static_cast<int32_t>(f.bytes_left), available);
    *used += taken;
    f.bytes_left -= static_cast<uint32_t>(taken);
  }
}

void TransportStreamParser::EndOfPacket() {
  const TsPacketHeaderInfo& f = packet_.fields;
  // The next packet should begin here; Parse compares its position with this to tell whether it is
  // in step.
  stepEnd_ = syncPosition_ + kPacketSize;
  lastContinuity_[f.pid] = static_cast<int8_t>(f.continuity_counter);
  packet_.head.step = 0;
  currentCode_ = -1;
  shiftRegister_ = kAllOnes;
}

}  // namespace kalem
