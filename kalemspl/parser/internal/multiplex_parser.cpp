/*
 * Demultiplexes MPEG system, program and PES streams: start-code handlers gather a header, decode
 * it into an info block, dispatch that block and pass audio or video payload to a child parser. A
 * header may arrive over several calls, so a length function is asked again as header_ grows, and
 * the fields are decoded once it is whole. Between calls, feeding_ and bytesToCome_ record a
 * payload still being delivered, and a packet handler looks at them before it reads any header.
 * EndPacket returns the scan to its start state, so whatever is needed from header_ must be copied
 * first. Children are made on a stream's first media packet and kept for later ones.
 */
#include "kalemspl/parser/internal/multiplex_parser.h"

#include <algorithm>

#include "kalemspl/parser/internal/audio_es_parser.h"
#include "kalemspl/parser/internal/multiplex_dispatcher.h"
#include "kalemspl/parser/internal/video_es_parser.h"

namespace kalem {

namespace {

// The last four bytes masked this way equal kStartCode when the three before the newest are 00 00
// 01; the newest byte is then the code itself.
constexpr uint32_t kScanMask = 0xFFFFFF00;
constexpr uint32_t kStartCode = 0x00000100;

// A 33-bit time stamp in the five-byte form of packet headers.
uint64_t TimeStamp(const uint8_t* b) {
  // The 33 bits lie as 3, 8, 7, 8 and 7, and the lowest bit of bytes 0, 2 and 4 is a marker that
  // is shifted out. The bytes 21 00 05 BF 21 give 2 * 32768 + 191 * 128 + 16 = 90000.
  return (static_cast<uint64_t>((b[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(b[1]) << 22) |
         (static_cast<uint64_t>(b[2] >> 1) << 15) | (static_cast<uint64_t>(b[3]) << 7) |
         (b[4] >> 1);
}

// Header bytes after the start code; the packet_length bytes come first, and no
// header reaches past its packet.
template <class Bytes>
int32_t WithinPacket(const Bytes& h, int32_t wanted) {
  // Until both length bytes are gathered the limit is unknown, so they are asked for first. With a
  // packet_length of 3, a wanted 7 is then cut to 5.
  if (h.size() < 2) return 2;
  return std::min(wanted, 2 + ((h[0] << 8) | h[1]));
}

// Tells how many bytes the header has as far as the gathered ones show; the answer grows as more
// arrive. Two length bytes, two 0xFF and then 0x21 put i at 4 with code 2, so 4 + 5 = 9 bytes are
// wanted.
template <class Bytes>
int32_t Mpeg1PacketBytes(const Bytes& h, bool stuffing) {
  int32_t i = 2;
  while (i < h.size() && stuffing && h[i] == 0xFF) ++i;
  // The bits 01 open the two-byte buffer field, which may reach past the bytes gathered so far;
  // the next test then asks for more.
  if (i < h.size() && (h[i] & 0xC0) == 0x40) i += 2;
  if (i >= h.size()) return WithinPacket(h, i + 1);
  const int code = h[i] >> 4;
  // Code 2 announces one five-byte stamp and code 3 two of them; with any other code the header
  // ends with this byte.
  return WithinPacket(h, i + (code == 2 ? 5 : code == 3 ? 10 : 1));
}

// For these ids the payload follows the two length bytes directly, so no flags or header length
// may be read from it.
bool HasNoPesHeader(uint32_t id) {
  return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xFF;
}

// An MPEG-2 PES header opens with the bits 10 and has room for the fields its flags
// announce; a pack header whose code a damaged byte made a packet's has neither, as a rule.
template <class Bytes>
bool PesHeaderFits(const Bytes& h) {
  // Each test waits until its byte is gathered, so true means that nothing has spoken against the
  // header yet.
  if (h.size() >= 3 && (h[2] & 0xC0) != 0x80) return false;
  if (h.size() < 5) return true;
  const int flags = h[3];
  const int times = flags >> 6;
  // The value 01 would announce a DTS without a PTS, which the syntax forbids.
  if (times == 1) return false;
  // Sums the least room the flagged fields need: the stamps, then 6 bytes of ESCR, 3 of rate, 1 of
  // trick mode, 1 of copy info, 2 of CRC and at least 1 of extension. Flags 0xC0 need 10, so a
  // header length of 5 is refused.
  const int fields = (times == 2   ? 5
                      : times == 3 ? 10
                                   : 0) +
                     ((flags >> 5) & 1) * 6 + ((flags >> 4) & 1) * 3 + ((flags >> 3) & 1) +
                     ((flags >> 2) & 1) + ((flags >> 1) & 1) * 2 + (flags & 1);
  return h[4] >= fields;
}

// A system header holds marker bits and stream entries that each open with a stream id
// and the bits 11, so no start code fits in it: a pack header whose code a damaged byte
// made a system header's, read to the length its clock bytes give, would swallow the
// packets after it. Its bytes are taken while they fit.
template <class Bytes>
bool SystemHeaderFits(const Bytes& h) {
  const int32_t size = h.size();
  if (size >= 2) {
    const int32_t length = (h[0] << 8) | h[1];
    // Six fixed bytes are followed by entries of three bytes each: a length of 12 means two
    // entries, while 13 cannot occur.
    if (length < 6 || (length - 6) % 3 != 0) return false;
  }
  // These are the marker bits around the rate bound and the one between the lock flags and the
  // video bound; each is tested as soon as its byte is there.
  if ((size > 2 && (h[2] & 0x80) == 0) || (size > 4 && (h[4] & 1) == 0) ||
      (size > 6 && (h[6] & 0x20) == 0))
    return false;
  // Entries start at index 8, after two length bytes and six fixed ones. An entry that is only
  // partly gathered is judged by the bytes it has.
  for (int32_t i = 8; i < size; i += 3) {
    if ((h[i] & 0x80) == 0 || (i + 1 < size && (h[i + 1] & 0xC0) != 0xC0)) return false;
  }
  return true;
}

// A transport stream's PES packets end at the next unit start, not by their length.
template <class Bytes>
int32_t PesPacketBytes(const Bytes& h, uint32_t id, bool bounded) {
  if (HasNoPesHeader(id)) return 2;
  // The fifth byte holds the length of the optional fields, so five bytes must be there before the
  // full size is known.
  const int32_t wanted = h.size() < 5 ? 5 : 5 + h[4];
  return bounded ? WithinPacket(h, wanted) : wanted;
}

// The demultiplexer's own output: units open only at its pack-level headers (`First`,
// `Second`); the window opens at the first header offered.
template <uint32_t First, uint32_t Second>
class DemultiplexStreamOutput final : public StreamOutput {
 public:
  uint32_t AddEntry(const ParserInfoBlock& block, const TimingRecord* record) override {
    uint32_t result = kParseOk;
    if (!InWindow(block, &result)) return result;
    // A negative start means that the window has not been opened. This comes before the id test,
    // so a header that opens no unit can still fix the start.
    if (WindowStart() < 0) SetWindowStart(block.position);
    return block.id == First || block.id == Second ? AppendEntry(block, record) : kParseOk;
  }
};
using MultiplexStreamOutput = DemultiplexStreamOutput<kPackHeaderId, kSystemHeaderId>;
using PesStreamOutput = DemultiplexStreamOutput<kPesHeaderId, kPacketHeaderId>;

}  // namespace

DemultiplexParser::DemultiplexParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : StartCodeParser(firstIdentifier, secondIdentifier) {}

Ref<StreamOutput> DemultiplexParser::MakePesStreamOutput() { return MakeRef<PesStreamOutput>(); }

Ref<StartCodeParser> DemultiplexParser::MakeChild(uint32_t streamId, uint16_t second,
                                                  const uint8_t* payload, int32_t atHand) {
  // Any id that is not audio gets a video parser, so callers must sort out other ids beforehand,
  // as StartPayload does.
  if (!IsAudioStreamId(streamId)) return MakeRef<VideoEsParser>(FirstIdentifier(), second);
  Ref<StartCodeParser> audio = MakeRef<AudioEsParser>(FirstIdentifier(), second);
  uint32_t ignored = 0;
  // The probe's answer is not looked at: the audio child is returned even when the bytes at hand
  // are too few to tell anything.
  if (audio) audio->Probe(payload, atHand, &ignored);
  return audio;
}

// Setting both steps to zero gives up a half-gathered packet header, so the next one is begun from
// its first byte. The lists of private substreams and damaged places are left alone and so outlive
// both kinds of reset.
void DemultiplexParser::ClearPacketState() {
  feeding_ = nullptr;
  bytesToCome_ = 0;
  packet_.head.step = pes_.head.step = 0;
}

void DemultiplexParser::ResetForSeek() {
  ForEachChild(&StartCodeParser::ResetForSeek);
  ClearPacketState();
  StartCodeParser::ResetForSeek();
}

void DemultiplexParser::Reset() {
  ForEachChild(&StartCodeParser::Reset);
  ClearPacketState();
  StartCodeParser::Reset();
}

void DemultiplexParser::EndOfData() {
  // A stopped parser passes the end on to no child.
  if (IsStopped()) return;
  ForEachChild(&StartCodeParser::EndOfData);
  StartCodeParser::EndOfData();
}

// With the register all ones, a full 00 00 01 has to follow before a new code is seen, so bytes
// from before the packet's end cannot take part in one.
void DemultiplexParser::EndPacket() {
  feeding_ = nullptr;
  bytesToCome_ = 0;
  currentCode_ = -1;
  shiftRegister_ = kAllOnes;
  header_.Clear();
}

// Relies on at least the two length bytes being gathered, which WithinPacket sees to. It must walk
// stuffing and the buffer field just as Mpeg1PacketBytes does, or the stamps would be read from
// the wrong place.
void DemultiplexParser::ReadMpeg1Packet() {
  PacketHeaderInfo& f = packet_.fields;
  const HeaderBytes& h = header_;
  f.stream_id = static_cast<uint32_t>(currentCode_);
  // The 6 adds the start code and the length field itself, so packet_size spans the whole packet.
  f.packet_size = static_cast<uint32_t>(((h[0] << 8) | h[1]) + 6);
  f.std_flag = f.time_stamp_code = 0;
  int32_t i = 2;
  while (i < h.size() && f.stream_id != 0xBF && h[i] == 0xFF) ++i;
  if (i + 1 < h.size() && (h[i] & 0xC0) == 0x40) {
    f.std_flag = 1;
    f.std_buffer_scale = (h[i] >> 5) & 1;
    // Thirteen bits: the bytes 60 2E give scale 1 and size 46.
    f.std_buffer_size = static_cast<uint32_t>(((h[i] & 0x1F) << 8) | h[i + 1]);
    i += 2;
  }
  if (i >= h.size()) return;
  f.time_stamp_code = h[i] >> 4;
  // pts and dts are written only when all their bytes were gathered; otherwise they keep the
  // values of an earlier packet.
  if (f.time_stamp_code == 2 && i + 5 <= h.size()) f.pts = TimeStamp(h.data() + i);
  if (f.time_stamp_code == 3 && i + 10 <= h.size()) {
    f.pts = TimeStamp(h.data() + i);
    f.dts = TimeStamp(h.data() + i + 5);
  }
}

void DemultiplexParser::ReadPesPacket() {
  PesHeaderInfo& f = pes_.fields;
  const HeaderBytes& h = header_;
  f.stream_id = static_cast<uint32_t>(currentCode_);
  f.packet_size = static_cast<uint32_t>(((h[0] << 8) | h[1]) + 6);
  // Cleared ahead of the early return, so a packet without PES fields reports neither stamps nor
  // header data.
  f.header_data_length = f.pts_dts_flags = 0;
  if (HasNoPesHeader(f.stream_id) || h.size() < 5) return;
  f.scrambling_control = (h[2] >> 4) & 3;
  f.priority = (h[2] >> 3) & 1;
  f.data_alignment = (h[2] >> 2) & 1;
  f.copyright = (h[2] >> 1) & 1;
  f.original_or_copy = h[2] & 1;
  f.pts_dts_flags = h[3] >> 6;
  f.escr_flag = (h[3] >> 5) & 1;
  f.es_rate_flag = (h[3] >> 4) & 1;
  f.trick_mode_flag = (h[3] >> 3) & 1;
  f.additional_copy_info_flag = (h[3] >> 2) & 1;
  f.crc_flag = (h[3] >> 1) & 1;
  f.extension_flag = h[3] & 1;
  f.header_data_length = h[4];
  // The optional fields have no tags, just a fixed order, so the Take calls below must stay in
  // that order. A field that does not fit moves the cursor to the end, and those after it are then
  // left out too.
  HeaderCursor c{h.data() + 5, h.data() + h.size()};
  const uint8_t* b = nullptr;
  if (f.pts_dts_flags >= 2 && (b = c.Take(5))) f.pts = TimeStamp(b);
  if (f.pts_dts_flags == 3 && (b = c.Take(5))) f.dts = TimeStamp(b);
  if (f.escr_flag != 0 && (b = c.Take(6))) {
    // The base's 33 bits lie as 3, 2, 8, 5, 2, 8 and 5, with marker bits stepped over in bytes 0,
    // 2 and 4. The pack header's clock reference in ProgramStreamParser has the same layout.
    f.escr_base =
        (static_cast<uint64_t>((b[0] >> 3) & 7) << 30) | (static_cast<uint64_t>(b[0] & 3) << 28) |
        (static_cast<uint64_t>(b[1]) << 20) | (static_cast<uint64_t>(b[2] >> 3) << 15) |
        (static_cast<uint64_t>(b[2] & 3) << 13) | (static_cast<uint64_t>(b[3]) << 5) | (b[4] >> 3);
    // The nine-bit extension is made of the last two bits of byte 4 and the upper seven of byte 5.
    f.escr_extension = static_cast<uint32_t>(((b[4] & 3) << 7) | (b[5] >> 1));
  }
  if (f.es_rate_flag != 0 && (b = c.Take(3)))
    f.es_rate = static_cast<uint32_t>(((b[0] & 0x7F) << 15) | (b[1] << 7) | (b[2] >> 1));
  if (f.trick_mode_flag != 0 && (b = c.Take(1))) ReadTrickMode(f, b[0]);
  if (f.additional_copy_info_flag != 0 && (b = c.Take(1))) f.additional_copy_info = b[0] & 0x7F;
  if (f.crc_flag != 0 && (b = c.Take(2)))
    f.previous_pes_packet_crc = static_cast<uint32_t>((b[0] << 8) | b[1]);
  // Comes last because the extension brings a flag byte and optional fields of its own, read on
  // from the same cursor.
  if (f.extension_flag != 0) ReadPesExtension(f, c);
}

// DSM trick mode: the fields that follow trick_mode_control depend on it.
void DemultiplexParser::ReadTrickMode(PesHeaderInfo& f, uint8_t b) {
  // The top three bits choose the mode, and the other five are read according to it. Fields that a
  // mode does not use keep their earlier values.
  f.trick_mode_control = b >> 5;
  switch (f.trick_mode_control) {
    case 0:  // fast forward
    case 3:  // fast reverse
      f.field_id = (b >> 3) & 3;
      f.intra_slice_refresh = (b >> 2) & 1;
      f.frequency_truncation = b & 3;
      break;
    case 1:  // slow motion
    case 4:  // slow reverse
      f.rep_cntrl = b & 0x1F;
      break;
    case 2:  // freeze frame
      f.field_id = (b >> 3) & 3;
      break;
    default:
      break;
  }
}

// The cursor is taken by reference, so reading goes on where the caller's fields ended. The flag
// byte's three reserved bits are passed over.
void DemultiplexParser::ReadPesExtension(PesHeaderInfo& f, HeaderCursor& c) {
  const uint8_t* b = c.Take(1);
  if (b == nullptr) return;
  f.pes_private_data_flag = b[0] >> 7;
  f.pack_header_field_flag = (b[0] >> 6) & 1;
  f.program_packet_sequence_counter_flag = (b[0] >> 5) & 1;
  f.p_std_buffer_flag = (b[0] >> 4) & 1;
  f.pes_extension_flag_2 = b[0] & 1;
  if (f.pes_private_data_flag != 0 && (b = c.Take(16))) std::copy(b, b + 16, f.pes_private_data);
  if (f.pack_header_field_flag != 0 && (b = c.Take(1))) {
    f.pack_field_length = b[0];
    // A length greater than what is left puts the cursor at the end, so the fields below are taken
    // as absent.
    c.Take(static_cast<int32_t>(f.pack_field_length));  // an embedded pack header is passed over
  }
  if (f.program_packet_sequence_counter_flag != 0 && (b = c.Take(2))) {
    // The top bit of both bytes is a marker and is left out of the values.
    f.program_packet_sequence_counter = b[0] & 0x7F;
    f.mpeg1_mpeg2_identifier = (b[1] >> 6) & 1;
    f.original_stuff_length = b[1] & 0x3F;
  }
  if (f.p_std_buffer_flag != 0 && (b = c.Take(2))) {
    f.p_std_buffer_scale = (b[0] >> 5) & 1;
    f.p_std_buffer_size = static_cast<uint32_t>(((b[0] & 0x1F) << 8) | b[1]);
  }
  // Just the length is kept; the extension bytes it counts are not read.
  if (f.pes_extension_flag_2 != 0 && (b = c.Take(1))) f.pes_extension_field_length = b[0] & 0x7F;
}

// Gathers a packet header and decodes it with `read`. False means that the caller should return
// `result` as it stands, be it an error or a header still incomplete. On true, header_ still holds
// the bytes, and step is back at zero so the next packet starts afresh.
template <class Wanted, class Read>
bool DemultiplexParser::ReadHeader(ParserInfoBlock** block, ParserInfoBlock& own, Wanted wanted,
                                   Read read, const uint8_t* data, int32_t length, int32_t* used,
                                   uint32_t* result) {
  if (!EnterHandler(block, &own, data, length, used, kHeaderLevel, result)) return false;
  *result =
      currentCode_ >= 256 ? kParseNullPointer : GatherHeader(own, 0, wanted, data, length, used);
  if (*result != kParseOk) return false;
  (this->*read)();
  own.step = 0;
  return true;
}

bool DemultiplexParser::ReadUnboundedPesHeader(ParserInfoBlock** block, const uint8_t* data,
                                               int32_t length, int32_t* used, uint32_t* result) {
  const uint32_t id = static_cast<uint32_t>(currentCode_);
  // Here five bytes plus the header's own length field decide the size: a length field of 5 asks
  // for 10 bytes even if packet_length is 0.
  return ReadHeader(
      block, pes_.head, [id](const HeaderBytes& h) { return PesPacketBytes(h, id, false); },
      &DemultiplexParser::ReadPesPacket, data, length, used, result);
}

// Handles a packet over as many calls as it takes: while feeding_ is set, calls go straight to the
// child; otherwise the header is gathered, checked and dispatched, and the payload begins within
// the same call.
template <class Wanted, class Read>
uint32_t DemultiplexParser::ParsePacket(ParserInfoBlock** block, ParserInfoBlock& own,
                                        Wanted wanted, Read read, const uint8_t* data,
                                        int32_t length, int32_t* used) {
  // The header was handled in an earlier call, so these bytes are payload and no block of this
  // parser is reported.
  if (feeding_ != nullptr) {
    if (length == 0) return kParseOk;
    *used = 0;
    *block = nullptr;
    return FeedPayload(data, length, used);
  }
  uint32_t result = kParseOk;
  if (!ReadHeader(block, own, wanted, read, data, length, used, &result)) return result;
  // Not a packet: the search for the next start code goes on after what was read.
  if (checkPesHeaders_ && &own == &pes_.head &&
      !HasNoPesHeader(static_cast<uint32_t>(currentCode_)) && !PesHeaderFits(header_)) {
    NoteDamage(own.position);
    EndPacket();
    return kParseOk;
  }
  // Copied now, since StartPayload may end the packet and thereby empty header_ and reset
  // currentCode_.
  const int32_t packetSize = ((header_[0] << 8) | header_[1]) + 6;
  const int32_t headerBytes = header_.size();
  const uint32_t streamId = static_cast<uint32_t>(currentCode_);
  // The header bytes include the length field but not the start code. A packet_length of 100 with
  // 10 header bytes gives 106 - 4 - 10 = 92 payload bytes.
  bytesToCome_ = packetSize - 4 - headerBytes;
  packet_.fields.bytes_to_come = pes_.fields.bytes_to_come = bytesToCome_;
  result = StartPayload(own, streamId, packetSize, data + *used, length - *used);
  // Without a child to feed, the packet had no payload or is being skipped, and it has already
  // been ended.
  if (result != kParseOk || feeding_ == nullptr) return result;
  return FeedPayload(data, length, used);
}

uint32_t DemultiplexParser::StartPayload(ParserInfoBlock& block, uint32_t streamId,
                                         int32_t packetSize, const uint8_t* data, int32_t length) {
  const bool media = IsAudioStreamId(streamId) || IsVideoStreamId(streamId);
  // Kept aside because EndPacket sets bytesToCome_ to zero while the count is still needed for the
  // skip.
  const int32_t toCome = bytesToCome_;
  if (!media) {
    NotePrivateSubstream(streamId, data, std::min(toCome, length));
    EndPacket();
    const uint32_t result = DispatchInfoBlock(&block);
    if (result == kParseOk && toCome > 0) SetSkipCount(toCome);
    return result;
  }
  StartCodeParser* child = nullptr;
  // The child sees no more than this packet's own bytes, so an audio probe cannot run into the
  // next packet. It is made before the dispatch, so its per-stream objects exist when the packet
  // header goes out.
  uint32_t result = ChildFor(streamId, data, std::min(toCome, length), &child);
  if (result != kParseOk) return result;
  // Payload starts after the start code and header: a packet at 1000 with 106 bytes, 92 of them to
  // come, puts the child at 1014.
  child->SetStreamPosition(block.position + packetSize - toCome);
  result = DispatchInfoBlock(&block);
  // Any refusal of the block is reported as kParseFailed, and the packet ends without its payload
  // being fed. An empty payload ends it as well, but with success.
  if (result != kParseOk || toCome <= 0) {
    EndPacket();
    return result == kParseOk ? kParseOk : kParseFailed;
  }
  feeding_ = child;
  return kParseOk;
}

// Keeps the list sorted and free of repeats, as the same header may be read again after a seek.
// With 10 and 50 noted, 30 goes between them and a second 50 changes nothing. Once 4096 places are
// held, new ones are dropped.
void DemultiplexParser::NoteDamage(int64_t position) {
  constexpr size_t kMostPlaces = 4096;
  const auto at = std::lower_bound(damagedPlaces_.begin(), damagedPlaces_.end(), position);
  if ((at == damagedPlaces_.end() || *at != position) && damagedPlaces_.size() < kMostPlaces)
    damagedPlaces_.insert(at, position);
}

void DemultiplexParser::NotePrivateSubstream(uint32_t streamId, const uint8_t* payload,
                                             int32_t atHand) {
  constexpr uint32_t kPrivateStream1 = 0xBD;
  // An empty packet, or one whose payload has not arrived with its header, leaves no note.
  if (streamId != kPrivateStream1 || atHand < 1) return;
  if (std::find(privateSubstreams_.begin(), privateSubstreams_.end(), payload[0]) ==
      privateSubstreams_.end())
    privateSubstreams_.push_back(payload[0]);
}

// Gives the child both the packet's remaining length and the number of bytes at hand. When it
// takes fewer than remain, feeding_ stays set and the next call goes on from there.
uint32_t DemultiplexParser::FeedPayload(const uint8_t* data, int32_t length, int32_t* used) {
  int32_t taken = 0;
  const uint32_t result = feeding_->Parse(data + *used, bytesToCome_, length - *used, &taken);
  *used += taken;
  bytesToCome_ -= taken;
  if (bytesToCome_ <= 0) EndPacket();
  // A header cut by the packet's end goes on in the child with the next packet.
  return result == kParseNeedMore ? kParseOk : result;
}

uint32_t DemultiplexParser::ParseMpeg1Packet(ParserInfoBlock** block, const uint8_t* data,
                                             int32_t length, int32_t* used) {
  // For 0xBF a leading 0xFF is not stuffing. ReadMpeg1Packet makes the same exception, and the two
  // must agree.
  const bool stuffing = currentCode_ != 0xBF;
  return ParsePacket(
      block, packet_.head,
      [stuffing](const HeaderBytes& h) { return Mpeg1PacketBytes(h, stuffing); },
      &DemultiplexParser::ReadMpeg1Packet, data, length, used);
}

uint32_t DemultiplexParser::ParsePesPacket(ParserInfoBlock** block, const uint8_t* data,
                                           int32_t length, int32_t* used) {
  const uint32_t id = static_cast<uint32_t>(currentCode_);
  const bool check = checkPesHeaders_;
  return ParsePacket(
      block, pes_.head,
      [id, check](const HeaderBytes& h) {
        // A header that cannot be one ends where that shows.
        if (check && !HasNoPesHeader(id) && !PesHeaderFits(h)) return h.size();
        // Reached while the header still fits. The refusal above asks for just the bytes already
        // gathered, which ends the gathering, and ParsePacket then repeats the test to drop the
        // header.
        return PesPacketBytes(h, id, true);
      },
      &DemultiplexParser::ReadPesPacket, data, length, used);
}

// Pack streams.

PackStreamParser::PackStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : DemultiplexParser(firstIdentifier, secondIdentifier) {
  // The end code and the system header are common to both syntaxes; the derived constructors add
  // the pack and packet handlers, whose layouts differ.
  SetHandler(0xB9, &PackStreamParser::OnProgramEnd);
  SetHandler(0xBB, &PackStreamParser::ParseSystemHeader);
  SetStreamOutput(MakeRef<MultiplexStreamOutput>());
}

StartCodeParser* PackStreamParser::GetStream(uint16_t index) const {
  return index < streams_.size() ? children_[streams_[index]].get() : nullptr;
}

bool PackStreamParser::IsOutputFull() const {
  // One full child is enough to make the whole parser count as full.
  if (StartCodeParser::IsOutputFull()) return true;
  return std::any_of(streams_.begin(), streams_.end(),
                     [this](uint16_t id) { return children_[id]->IsOutputFull(); });
}

void PackStreamParser::Reset() {
  // Must come first: the streams forgotten here are gone from streams_ and are not reset along
  // with the rest.
  ForgetStreamsMetAgain();
  DemultiplexParser::Reset();
}

void PackStreamParser::ForgetStreamsMetAgain() {
  auto* trackers = dynamic_cast<MultiplexPacketHeaderParser*>(GetPacketHeaderParser());
  const auto metAgain = [this](uint16_t id) {
    const StreamDispatcher* dispatcher = children_[id]->GetStreamDispatcher();
    return dispatcher != nullptr && dispatcher->MeetsAgain();
  };
  // Ids stay in streams_ during this loop and are removed afterwards, since erasing here would
  // upset the iteration.
  for (uint16_t id : streams_) {
    if (!metAgain(id)) continue;
    if (trackers != nullptr) trackers->Forget(id);
    children_[id].Clear();
  }
  // ForEachChild and IsOutputFull use each listed child without a null test, so no id may stay
  // listed once its slot is empty. The order of the remaining ids is kept.
  streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                [this](uint16_t id) { return !children_[id]; }),
                 streams_.end());
}

void PackStreamParser::ForEachChild(void (StartCodeParser::*call)()) {
  for (uint16_t id : streams_) (children_[id].get()->*call)();
}

uint32_t PackStreamParser::ChildFor(uint32_t streamId, const uint8_t* payload, int32_t atHand,
                                    StartCodeParser** child) {
  Ref<StartCodeParser>& slot = children_[streamId & 0xFF];
  if (!slot) {
    const auto id = static_cast<uint16_t>(streamId);
    Ref<StartCodeParser> made = MakeChild(streamId, id, payload, atHand);
    if (!made) return kParseNullPointer;
    // The child is stored and listed only after everything is attached. A failure thus leaves the
    // slot empty, and the stream's next packet tries again.
    const uint32_t result = AttachStreamObjects(*made, streamId);
    if (result != kParseOk) return result;
    slot = std::move(made);
    streams_.push_back(id);
  }
  *child = slot.get();
  return kParseOk;
}

// A failed cast means that the chain has no per-stream object of that kind, which is no error, and
// the step is left out. A null from an object that does exist is one. The dispatcher is made from
// the tracker, so without trackers the function ends early.
uint32_t PackStreamParser::AttachStreamObjects(StartCodeParser& child, uint32_t streamId) {
  const bool audio = IsAudioStreamId(streamId);
  if (auto* detectors = dynamic_cast<MultiplexStreamDetector*>(GetSecondParser())) {
    StreamDetector* detector = detectors->DetectorFor(streamId, audio);
    if (detector == nullptr) return kParseNullPointer;
    child.SetSecondParser(detector);
  }
  auto* trackers = dynamic_cast<MultiplexPacketHeaderParser*>(GetPacketHeaderParser());
  if (trackers == nullptr) return kParseOk;
  PacketHeaderParser* tracker = trackers->TrackerFor(streamId, audio);
  if (tracker == nullptr) return kParseNullPointer;
  child.SetPacketHeaderParser(tracker);
  auto* root = dynamic_cast<MultiplexDispatcher*>(GetStreamDispatcher());
  if (root == nullptr) return kParseOk;
  StreamDispatcher* dispatcher = root->ChildFor(streamId & 0xFF, audio, tracker);
  if (dispatcher == nullptr) return kParseNullPointer;
  child.SetStreamDispatcher(dispatcher);
  return kParseOk;
}

// Shared by both pack syntaxes. The fields are cleared before `read`, because that returns early
// on a wrong marker and would otherwise leave an earlier pack's clock and rate standing.
template <class Bytes, class Read>
uint32_t PackStreamParser::ParsePack(ParserInfoBlock** block, Bytes bytes, Read read,
                                     const uint8_t* data, int32_t length, int32_t* used) {
  uint32_t result = kParseOk;
  if (!EnterHandler(block, &pack_.head, data, length, used, kHeaderLevel, &result)) return result;
  result = GatherHeader(pack_.head, 0, bytes, data, length, used);
  if (result != kParseOk) return result;
  pack_.fields = PackHeaderInfo{};
  read(pack_.fields, header_);
  // Stuffing that stops short of its length (a damaged pack_stuffing_length) ends the pack.
  const int32_t size = header_.size();
  // Marker 1 and more than ten bytes mean an MPEG-2 pack with stuffing, which has to end in 0xFF.
  // If five bytes are announced but 00 follows two of them, gathering stops at 13 bytes with that
  // 00 last.
  if (pack_.fields.marker != 1 || size <= 10 || header_[size - 1] == 0xFF)
    return FinishHeader(pack_.head, kAllOnes);
  NoteDamage(pack_.head.position);
  // The byte that broke the stuffing may already open the next start code, so the register is set
  // from the header's tail instead of all ones.
  return FinishHeader(pack_.head, HeaderTail(pack_.head));
}

uint32_t PackStreamParser::ParseSystemHeader(ParserInfoBlock** block, const uint8_t* data,
                                             int32_t length, int32_t* used) {
  uint32_t result = kParseOk;
  if (!EnterHandler(block, &system_.head, data, length, used, kHeaderLevel, &result)) return result;
  // Byte by byte, each checked; entries beyond what the header bytes hold are searched
  // through like any bytes, as none of them can open a start code.
  auto bytes = [](const HeaderBytes& h) {
    if (h.size() < 2) return 2;
    if (!SystemHeaderFits(h)) return h.size();
    // Asking for one byte more than is held brings the check above into play after each byte,
    // until the stated length is reached.
    return std::min(2 + ((h[0] << 8) | h[1]), h.size() + 1);
  };
  result = GatherHeader(system_.head, 0, bytes, data, length, used);
  if (result != kParseOk) return result;
  if (!SystemHeaderFits(header_)) {
    NoteDamage(system_.head.position);
    // The header is dropped without decoding, so system_.fields still describes the last good one.
    DropHeader(system_.head, HeaderTail(system_.head));
    return kParseOk;
  }
  ReadSystemHeader();
  return FinishHeader(system_.head, kAllOnes);
}

void PackStreamParser::ReadSystemHeader() {
  SystemHeaderInfo& f = system_.fields;
  const HeaderBytes& h = header_;
  f.header_length = static_cast<uint32_t>((h[0] << 8) | h[1]);
  // Cleared before the early return, so a short header lists no entries from the one before.
  f.entry_count = 0;
  f.bytes_left = 0;
  if (h.size() < 8) return;
  f.rate_bound = static_cast<uint32_t>(((h[2] & 0x7F) << 15) | (h[3] << 7) | (h[4] >> 1));
  f.audio_bound = h[5] >> 2;
  f.fixed_flag = (h[5] >> 1) & 1;
  f.csps_flag = h[5] & 1;
  f.audio_lock_flag = h[6] >> 7;
  f.video_lock_flag = (h[6] >> 6) & 1;
  f.video_bound = h[6] & 0x1F;
  f.reserved_byte = h[7];
  // Stops at the first incomplete entry or at a byte whose top bit is clear. The bytes E0 E0 2E
  // give stream 0xE0, scale 1 and size bound 46.
  for (int32_t i = 8; i + 2 < h.size() && (h[i] & 0x80) != 0; i += 3) {
    // Entries beyond the array's room are stepped over, not stored.
    if (f.entry_count >= SystemHeaderInfo::kMaxEntries) continue;
    SystemStreamEntry& e = f.entries[f.entry_count++];
    e.stream_id = h[i];
    e.buffer_bound_scale = (h[i + 1] >> 5) & 1;
    e.buffer_size_bound = static_cast<uint32_t>(((h[i + 1] & 0x1F) << 8) | h[i + 2]);
  }
}

uint32_t PackStreamParser::OnProgramEnd(ParserInfoBlock** block, const uint8_t*, int32_t,
                                        int32_t* used) {
  *used = 0;
  // Nothing follows this code, so no header is gathered; the scan state is reset by hand, and
  // below the position and counter are filled in directly.
  currentCode_ = -1;
  shiftRegister_ = kAllOnes;
  if (ParseLevel() < kHeaderLevel) {
    *block = nullptr;
    return kParseOk;
  }
  *block = &programEnd_.head;
  programEnd_.head.position = GetStartCodePosition();
  programEnd_.head.counter = GetStartCodeCounter();
  return DispatchInfoBlock(&programEnd_.head);
}

SystemStreamParser::SystemStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : PackStreamParser(firstIdentifier, secondIdentifier) {
  // MPEG-1 packets stop at 0xEF here, whereas the program stream parser also takes 0xBC and the
  // codes up to 0xF3.
  SetHandler(0xBA, &SystemStreamParser::ParsePackHeader);
  SetHandler(0xBD, &SystemStreamParser::ParseMpeg1Packet);
  SetHandler(0xBE, &SystemStreamParser::ParseMpeg1Packet);
  SetHandler(0xBF, &SystemStreamParser::ParseMpeg1Packet);
  for (int code = 0xC0; code <= 0xEF; ++code)
    SetHandler(code, &SystemStreamParser::ParseMpeg1Packet);
}

// The kind is 0 before any pack, 1 after one, and 2 when a second system header follows; the first
// packet after a pack settles the type. BA BB E0 gives kSystemType and BA BB BB E0 gives
// kSplitSystemHeadersType.
uint32_t SystemStreamParser::Probe(const uint8_t* data, int32_t length, uint32_t* type) {
  *type = 0;
  system_.fields.stream_kind = 0;
  if (length < 1) return kParseFailed;
  uint32_t window = kAllOnes;
  int systemHeaders = 0;
  for (int32_t i = 0; i < length; ++i) {
    window = (window << 8) | data[i];
    if ((window & kScanMask) != kStartCode) continue;
    const uint8_t code = data[i];
    uint32_t& kind = system_.fields.stream_kind;
    if (code == 0xBA) {
      // The high half of the next byte must be 2, the MPEG-1 marker. A pack code on the last byte
      // at hand cannot be judged and fails.
      if (i + 1 >= length || (data[i + 1] >> 4) != 2) return kParseFailed;
      kind = 1;
    } else if (code == 0xBB) {
      if (systemHeaders++ > 0 && kind == 1) kind = 2;
    } else if (code <= 0xB9 || (code >= 0xBD && code <= 0xEF)) {
      // Packets and lower codes met before the first pack decide nothing, so data may begin in the
      // middle of a pack.
      if (kind == 0) continue;
      *type = kind == 2 ? kSplitSystemHeadersType : kSystemType;
      return kParseOk;
    }
  }
  return kParseFailed;
}

uint32_t SystemStreamParser::ParsePackHeader(ParserInfoBlock** block, const uint8_t* data,
                                             int32_t length, int32_t* used) {
  // A pack without the MPEG-1 marker ends after its first byte.
  auto bytes = [](const HeaderBytes& h) { return h.size() >= 1 && (h[0] >> 4) != 2 ? 1 : 8; };
  auto read = [](PackHeaderInfo& f, const HeaderBytes& h) {
    f.marker = h[0] >> 4;
    if (f.marker != 2) return;
    // The marker shares its byte with the top clock bits, and TimeStamp masks it away. Five clock
    // bytes and three of rate make up the eight.
    f.scr = TimeStamp(h.data());
    f.mux_rate = static_cast<uint32_t>(((h[5] & 0x7F) << 15) | (h[6] << 7) | (h[7] >> 1));
  };
  return ParsePack(block, bytes, read, data, length, used);
}

ProgramStreamParser::ProgramStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : PackStreamParser(firstIdentifier, secondIdentifier) {
  // Turns on the PES header test in ParsePacket; PesStreamParser leaves it off.
  checkPesHeaders_ = true;
  SetHandler(0xBA, &ProgramStreamParser::ParsePackHeader);
  for (int code = 0xBC; code <= 0xF3; ++code)
    SetHandler(code, &ProgramStreamParser::ParsePesPacket);
  SetHandler(0xFF, &ProgramStreamParser::ParsePesPacket);
}

uint32_t ProgramStreamParser::Probe(const uint8_t* data, int32_t length, uint32_t* type) {
  *type = 0;
  if (length < 1) return kParseFailed;
  uint32_t window = kAllOnes;
  // Stops one byte short because the marker is in the byte after the code: 0x44 has the top bits
  // 01 and is accepted, while an MPEG-1 pack's 0x21 is passed over.
  for (int32_t i = 0; i + 1 < length; ++i) {
    window = (window << 8) | data[i];
    if ((window & kScanMask) != kStartCode || data[i] != 0xBA || (data[i + 1] >> 6) != 1) continue;
    system_.fields.stream_kind = 4;
    *type = kProgramType;
    return kParseOk;
  }
  return kParseFailed;
}

uint32_t ProgramStreamParser::ParsePackHeader(ParserInfoBlock** block, const uint8_t* data,
                                              int32_t length, int32_t* used) {
  // A pack without the MPEG-2 marker ends after its first byte.
  auto bytes = [](const HeaderBytes& h) {
    if (h.size() >= 1 && (h[0] >> 6) != 1) return 1;
    if (h.size() < 10) return 10;
    // Stuffing bytes are 0xFF: a damaged length ends the pack where they stop.
    if (h.size() > 10 && h[h.size() - 1] != 0xFF) return h.size();
    // Stuffing is gathered byte by byte so that the test above sees each one. A tenth byte of 0xFA
    // announces two, making 12 bytes in all.
    return std::min(10 + (h[9] & 7), h.size() + 1);
  };
  auto read = [](PackHeaderInfo& f, const HeaderBytes& h) {
    f.marker = h[0] >> 6;
    if (f.marker != 1) return;
    f.scr = (static_cast<uint64_t>((h[0] >> 3) & 7) << 30) |
            (static_cast<uint64_t>(h[0] & 3) << 28) | (static_cast<uint64_t>(h[1]) << 20) |
            (static_cast<uint64_t>(h[2] >> 3) << 15) | (static_cast<uint64_t>(h[2] & 3) << 13) |
            (static_cast<uint64_t>(h[3]) << 5) | (h[4] >> 3);
    f.scr_extension = static_cast<uint32_t>(((h[4] & 3) << 7) | (h[5] >> 1));
    // The rate's 22 bits fill two bytes and the upper six bits of the third; the last two are
    // markers.
    f.mux_rate = static_cast<uint32_t>((h[6] << 14) | (h[7] << 6) | (h[8] >> 2));
    f.stuffing_length = h[9] & 7;
  };
  return ParsePack(block, bytes, read, data, length, used);
}

// PES streams.

PesStreamParser::PesStreamParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : SingleStreamParser(firstIdentifier, secondIdentifier) {
  for (int code = 0xBC; code <= 0xF3; ++code) SetHandler(code, &PesStreamParser::ParsePesPacket);
  SetHandler(0xFF, &PesStreamParser::ParsePesPacket);
  // There are no packs here to open units, so the output opens them at packet headers.
  SetStreamOutput(MakePesStreamOutput());
}

uint32_t PesStreamParser::Probe(const uint8_t* data, int32_t length, uint32_t* type) {
  *type = 0;
  if (length < 1) return kParseFailed;
  uint32_t window = kAllOnes;
  for (int32_t i = 0; i < length; ++i) {
    window = (window << 8) | data[i];
    const uint8_t id = data[i];
    if ((window & kScanMask) != kStartCode || !(IsAudioStreamId(id) || IsVideoStreamId(id)))
      continue;
    int32_t b = i + 3;  // after the two length bytes
    if (b >= length) return kParseFailed;
    // The first byte after the length is kept, as the loop below runs over MPEG-1 stuffing and the
    // MPEG-2 test needs the byte before that.
    const uint8_t first = data[b];
    while (b < length && data[b] == 0xFF) ++b;
    if (b >= length) return kParseFailed;
    const int high = data[b] >> 4;
    const bool mpeg2 = (first & 0xC0) == 0x80;
    // An opening 0x84 passes by its top bits 10 and 0x21 by its high half 2, while 0x60 opens a
    // buffer field and is not taken as proof.
    if ((data[b] & 0xC0) != 0x40 && (mpeg2 || high == 2 || high == 3 || high == 15)) {
      *type = IsVideoStreamId(id) ? kVideoPesType : kAudioPesType;
      return kParseOk;
    }
    // With the loop's own step the search resumes just after the length bytes, and the fresh
    // window keeps them out of the next start code.
    i += 2;
    window = kAllOnes;
  }
  return kParseFailed;
}

StartCodeParser* SingleStreamParser::GetStream(uint16_t index) const {
  return index == 0 ? child_.get() : nullptr;
}

bool SingleStreamParser::IsOutputFull() const {
  return StartCodeParser::IsOutputFull() || (child_ && child_->IsOutputFull());
}

void SingleStreamParser::ForEachChild(void (StartCodeParser::*call)()) {
  if (child_) (child_.get()->*call)();
}

uint32_t SingleStreamParser::ChildFor(uint32_t streamId, const uint8_t* payload, int32_t atHand,
                                      StartCodeParser** child) {
  // The first media packet settles the kind of child; packets with other ids later go to the same
  // one.
  if (!child_) {
    Ref<StartCodeParser> made = MakeChild(streamId, SecondIdentifier(), payload, atHand);
    // A null detector is allowed, so this flag, not the pointer, tells whether making it failed.
    // It also stays false when no child was made.
    bool detectorMade = false;
    StreamDetector* detector = made ? ChildDetector(streamId, &detectorMade) : nullptr;
    if (!made || !detectorMade) return kParseNullPointer;
    if (detector != nullptr) made->SetSecondParser(detector);
    made->SetPacketHeaderParser(GetPacketHeaderParser());
    made->SetStreamDispatcher(GetStreamDispatcher());
    // Stored last, so a failure above leaves child_ empty and the next packet tries again.
    child_ = std::move(made);
  }
  *child = child_.get();
  return kParseOk;
}

}  // namespace kalem
