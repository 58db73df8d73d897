/*
 * Implements the timing base that the audio and video trackers build on. Info blocks enter through
 * DispatchInfoBlock: packs move the clock and, if switched on, the SCR correction, while packet
 * headers leave their place and time stamp in a short list. A unit later collects its packet's
 * stamp from that list through TakePacketTime. Stamps are checked against the previous stamp and
 * the clock before they enter the list, so a pack has to be dispatched ahead of the packets it
 * times. A negative time, clock or position means none is known.
 */
#include "kalemspl/parser/internal/packet_header_parser.h"

#include <algorithm>
#include <cstdlib>

#include "kalemspl/parser/internal/parse_status.h"
#include "kalemspl/parser/multiplex_info.h"

namespace kalem {

PacketHeaderParser::PacketHeaderParser() {
  handlers_.Set(kPackHeaderId, &PacketHeaderParser::OnPackHeader);
  handlers_.Set(kPesHeaderId, &PacketHeaderParser::OnPacketHeader);
  handlers_.Set(kPacketHeaderId, &PacketHeaderParser::OnPacketHeader);
}

const TimingRecord* PacketHeaderParser::GetTimingRecord() const {
  if (!active_) return nullptr;
  return current_.pts < 0 ? &pending_ : &current_;
}

uint32_t PacketHeaderParser::GetUnitRate(double* rate) const {
  if (!active_) return kParseFailed;
  *rate = unitsPerSecond_;
  return kParseOk;
}

bool PacketHeaderParser::CountedPlace(int64_t, int64_t*) const { return false; }

uint32_t PacketHeaderParser::GetTicksPerUnit(double* ticks) const {
  if (!active_) return kParseFailed;
  *ticks = ticksPerUnit_;
  return kParseOk;
}

// Keeps active_ and the first record, and numbering resumes from the latter. The run counters are
// not rewound: clearing the clocks makes the next pack open a new run.
uint32_t PacketHeaderParser::Reset() {
  pending_ = first_;
  packetTimes_.fill(PacketTime{});
  current_ = TimingRecord{};
  scrCorrectionTicks_ = 0;
  lastScr_ = lastPackPosition_ = heldStamp_ = -1;
  clock_.clock = -1;
  lastStamp_ = Stamp{};
  return kParseOk;
}

uint32_t PacketHeaderParser::ResetForSeek() {
  ended_ = false;
  packetTimes_.fill(PacketTime{});
  // Unlike Reset, nothing is taken from the first record, since the place sought has no known
  // relation to it.
  pending_ = current_ = TimingRecord{};
  scrCorrectionTicks_ = 0;
  lastScr_ = lastPackPosition_ = heldStamp_ = -1;
  clock_.clock = -1;
  lastStamp_ = Stamp{};
  return kParseOk;
}

uint32_t PacketHeaderParser::SetPendingRecord(const TimingRecord* record) {
  if (!active_) return kParseFailed;
  if (record != nullptr) pending_ = *record;
  return kParseOk;
}

uint32_t PacketHeaderParser::SetCurrentRecord(const TimingRecord* record) {
  if (!active_) return kParseFailed;
  if (record != nullptr) current_ = *record;
  return kParseOk;
}

void PacketHeaderParser::EndOfData() { active_ = ended_ = true; }

uint32_t PacketHeaderParser::DispatchInfoBlock(ParserInfoBlock* block) {
  if (block == nullptr || block->id >= kInfoBlockIdLimit) return kParseFailed;
  return handlers_.Call(*this, *block);
}

void PacketHeaderParser::SetPlace(const ParserInfoBlock& block) {
  current_.position = block.position;
  current_.counter = block.counter;
  // Both records get the run because GetTimingRecord may hand out either one.
  current_.clockRun = pending_.clockRun = clockRun_;
}

uint32_t PacketHeaderParser::Place(ParserInfoBlock& block) {
  SetPlace(block);
  if (firstPosition_ < 0) firstPosition_ = block.position;
  return kParseOk;
}

uint32_t PacketHeaderParser::OnPacketHeader(ParserInfoBlock& block) {
  NotePacketHeader(block.position, FactsOf(block).pts);
  return kParseOk;
}

uint32_t PacketHeaderParser::OnPackHeader(ParserInfoBlock& block) {
  const auto& pack = block.As<PackHeaderInfo>();
  const auto scr = static_cast<int64_t>(pack.scr);
  if (clockRun_ < 0 || lastScr_ < 0 || std::llabs(scr - lastScr_) > kTimeBaseJump) ++clockRun_;
  NoteClock(scr);
  if (!scrCorrection_) {
    lastScr_ = scr;
    return kParseOk;
  }
  const bool usableRate = pack.mux_rate != 0 && pack.mux_rate < 0x3FFFFF;
  if (lastPackPosition_ >= 0 && usableRate && scr - lastScr_ < 90000) {
    // The SCR advance less the time the bytes take at mux_rate, which counts 50 bytes per second:
    // bytes * 90000 / (50 * rate) is bytes * 1800 / rate. At rate 3600, 2000 bytes take 1000
    // ticks; an SCR advance of 1500 adds 500. The sum grows over packs until a trusted stamp uses
    // it up.
    scrCorrectionTicks_ += (scr - lastScr_) - (block.position - lastPackPosition_) * 1800 /
                                                  static_cast<int64_t>(pack.mux_rate);
  } else {
    scrCorrectionTicks_ = 0;
  }
  lastPackPosition_ = block.position;
  lastScr_ = scr;
  return kParseOk;
}

void PacketHeaderParser::NotePacketHeader(int64_t position, int64_t pts) {
  packetHeadersSeen_ = true;
  std::rotate(packetTimes_.begin(), packetTimes_.begin() + 1, packetTimes_.end());
  // The entry is stored even without a usable stamp, so that a unit in this packet finds no time
  // instead of an older packet's.
  packetTimes_.back() = {position, -1};
  if (pts < 0 || !TrustsStamp(pts)) return;
  packetTimes_.back().time = pts + scrCorrectionTicks_;
  scrCorrectionTicks_ = 0;
}

// A time stamp that leaps further than a new time base from the stream's last one is damage
// (one flipped bit moves it seconds), and its unit is timed by the stream's cadence, unless
// the clock reference bears it out: the clock leapt too (files joined), or it ran on and the
// stamp keeps its distance to it (the stream paused). Without a clock the next stamp tells:
// one nearer the leap than the last stamp confirms it, and the stream goes on from there.
bool PacketHeaderParser::TrustsStamp(int64_t pts) {
  const Stamp& last = lastStamp_;
  bool trusted = last.time < 0 || std::llabs(pts - last.time) <= kTimeBaseJump;
  if (!trusted && clock_.clock >= 0 && last.clock >= 0) {
    // For example, a last stamp of 10000 at clock 5000 and a new one of 910000 at clock 905000 in
    // the same run both lie 5000 ahead, so the stamp is trusted.
    trusted = clock_.run != last.run ||
              std::llabs((pts - clock_.clock) - (last.time - last.clock)) <= kTimeBaseJump;
  } else if (!trusted) {
    trusted = heldStamp_ >= 0 && std::llabs(pts - heldStamp_) < std::llabs(pts - last.time);
    heldStamp_ = trusted ? -1 : pts;
  }
  // A rejected stamp leaves lastStamp_ alone, so the next one is still measured from the last good
  // stamp.
  if (trusted) lastStamp_ = {pts, clock_.clock, clock_.run};
  return trusted;
}

void PacketHeaderParser::NoteClock(int64_t clock) {
  if (clock_.clock < 0 || std::llabs(clock - clock_.clock) > kTimeBaseJump) ++clock_.run;
  clock_.clock = clock;
}

void PacketHeaderParser::TakePacketTime(int64_t position, bool bothStamps) {
  for (auto packet = packetTimes_.rbegin(); packet != packetTimes_.rend(); ++packet) {
    // Searches from the newest back for the packet that starts before the unit. With packets at 0,
    // 2048 and 4096, a unit at 3000 belongs to the one at 2048.
    if (packet->position < 0 || packet->position >= position) continue;
    if (packet->time < 0) return;
    pending_.pts = packet->time;
    if (bothStamps) pending_.dts = packet->time;
    // A stamp times only the first unit starting in its packet; later ones find -1 and get none
    // from here.
    packet->time = -1;
    return;
  }
}

}  // namespace kalem
