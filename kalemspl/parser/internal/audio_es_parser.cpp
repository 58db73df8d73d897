#include "kalemspl/parser/internal/audio_es_parser.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "kalemspl/parser/internal/gathered_header_bits.h"

namespace kalem {

namespace {

// kbit/s by [ID bit][layer index][bitrate_index]; index 15 is reserved.
constexpr uint16_t kMpegBitRates[2][3][16] = {
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 255},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 255},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 255}},
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 255},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 255},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 255}}};
constexpr uint32_t kMpegRates[4] = {44100, 48000, 32000, 0};
constexpr uint32_t kAdtsRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                     16000, 12000, 11025, 8000,  0,     0,     0,     0};
constexpr uint32_t kSamplesPerFrame[4] = {384, 1152, 1152, 1024};
constexpr uint32_t kAc3Rates[4] = {48000, 44100, 32000, 0};
constexpr uint16_t kAc3BitRates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                       192, 224, 256, 320, 384, 448, 512, 576, 640};

constexpr int32_t kMpegHeaderBytes = 2;  // behind the sync word
constexpr int32_t kAdtsHeaderBytes = 5;
// crc1, the rate byte, bsid and bsmod, and the longest bit stream information.
constexpr int32_t kAc3HeaderBytes = 18;
constexpr uint32_t kMpegSyncMask = 0xFFF0;
// Bytes between frames that wait for the next frame before they go on with the unit
// before them.
constexpr int32_t kMostHeldJunk = 65536;

// Whole bytes of an MPEG audio frame; Layer I counts four-byte slots.
int32_t MpegFrameBytes(uint32_t layerIndex, bool halfFrames, uint32_t bitRate, uint32_t frequency,
                       uint32_t padding) {
  if (layerIndex == 0) return static_cast<int32_t>(4 * (12 * bitRate / frequency + padding));
  return static_cast<int32_t>((halfFrames ? 72 : 144) * bitRate / frequency + padding);
}

// Whole bytes of an AC-3 frame: its size counts 16-bit words.
int32_t Ac3FrameBytes(uint32_t bitRate, uint32_t frequency, uint32_t sizeBit) {
  return static_cast<int32_t>(2 * (bitRate * 96 / frequency + sizeBit));
}

// What the bytes at a possible MPEG audio or ADTS frame start tell.
struct SyncHeader {
  int32_t length = 0;  // the whole frame in bytes; 0: no usable header, -1: more bytes needed
  uint32_t word = 0;   // the header's first four bytes
  bool adts = false;
};

// The fields that every frame of one stream repeats, compared when the first frame is
// looked for (MPEG audio: ID, layer, sampling frequency, copyright, original, emphasis
// and whether the mode is single channel, since stereo and joint stereo may alternate
// from frame to frame, as twolame's first frame shows; ADTS: ID, layer, profile,
// sampling frequency and channels), and the fewer that a running chain must keep (ID,
// layer, sampling frequency).
constexpr uint32_t kMpegSameStream = 0xFFFE0C0F;
constexpr uint32_t kMpegSameChain = 0xFFFE0C00;
constexpr uint32_t kAdtsSameStream = 0xFFFEFDC0;

uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// A header is usable when its frame length is known: MPEG audio with a bit rate index
// other than 0 (free format) and 15 and a sampling frequency code other than 3; ADTS
// with a known sampling frequency and a frame length that holds its header.
SyncHeader InspectSync(const uint8_t* p, int32_t available) {
  SyncHeader h;
  h.length = -1;
  if (available < 1) return h;
  h.length = 0;
  if (p[0] != 0xFF) return h;
  if (available < 2) {
    h.length = -1;
    return h;
  }
  if ((p[1] & 0xF0) != 0xF0) return h;
  const uint32_t id = (p[1] >> 3) & 1;
  const uint32_t layer = (p[1] >> 1) & 3;
  h.adts = layer == 0;
  if (available < (h.adts ? 7 : 4)) {
    h.length = -1;
    return h;
  }
  h.word = BigEndian32(p);
  if (h.adts) {
    const int32_t frameLength = (p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5;
    const int32_t headerLength = (p[1] & 1) != 0 ? 7 : 9;
    if (kAdtsRates[(p[2] >> 2) & 0xF] == 0 || frameLength < headerLength) return h;
    h.length = frameLength;
    return h;
  }
  const uint32_t rateIndex = p[2] >> 4;
  const uint32_t frequencyIndex = (p[2] >> 2) & 3;
  const uint32_t padding = (p[2] >> 1) & 1;
  if (rateIndex == 0 || rateIndex == 15 || frequencyIndex == 3) return h;
  const uint32_t layerIndex = 3 - layer;
  const uint32_t bitRate = kMpegBitRates[id][layerIndex][rateIndex] * 1000u;
  const uint32_t frequency = kMpegRates[frequencyIndex] / (id == 0 ? 2 : 1);
  h.length = MpegFrameBytes(layerIndex, id == 0 && layerIndex == 2, bitRate, frequency, padding);
  return h;
}

bool SameStream(const SyncHeader& a, const SyncHeader& b) {
  if (a.adts) return (a.word & kAdtsSameStream) == (b.word & kAdtsSameStream);
  const auto single = [](uint32_t word) { return (word >> 6 & 3) == 3; };
  return (a.word & kMpegSameStream) == (b.word & kMpegSameStream) &&
         single(a.word) == single(b.word);
}

bool SameChain(uint32_t locked, const SyncHeader& h) {
  const uint32_t mask = h.adts ? kAdtsSameStream : kMpegSameChain;
  return (locked & mask) == (h.word & mask);
}

bool TagAt(const uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// LAME's and Xing's "Info" or "Xing" frame, and Fraunhofer's "VBRI" frame: a Layer III
// frame whose main data is a tag. `p` holds the whole frame. `frames`: the stream's
// frame count the tag gives (the Xing tag's when its flag 1 is set), else 0.
bool IsTagFrame(const uint8_t* p, const SyncHeader& h, uint32_t* frames) {
  *frames = 0;
  if (h.adts || ((h.word >> 17) & 3) != 1) return false;
  const bool mono = ((h.word >> 6) & 3) == 3;
  const bool mpeg1 = ((h.word >> 19) & 1) != 0;
  const int32_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const int32_t xing = 4 + (((h.word >> 16) & 1) != 0 ? 0 : 2) + sideInfo;
  if (h.length >= xing + 4 && (TagAt(p + xing, "Xing") || TagAt(p + xing, "Info"))) {
    if (h.length >= xing + 12 && (BigEndian32(p + xing + 4) & 1) != 0)
      *frames = BigEndian32(p + xing + 8);
    return true;
  }
  // "VBRI", version, delay and quality, the stream's bytes, then its frames.
  if (h.length < 36 + 4 || !TagAt(p + 36, "VBRI")) return false;
  if (h.length >= 36 + 18) *frames = BigEndian32(p + 36 + 14);
  return true;
}

// The whole length of the AC-3 frame at p (0x0B 0x77 ...), 0 when not known.
int32_t Ac3FrameBytesAt(const uint8_t* p) {
  const uint32_t code = p[4] & 0x3F;
  const uint32_t rate = kAc3Rates[p[4] >> 6];
  if (rate == 0 || code / 2 >= std::size(kAc3BitRates)) return 0;
  return Ac3FrameBytes(kAc3BitRates[code / 2] * 1000u, rate, rate == 44100 ? code & 1 : 0);
}

// The first place in the first `scan` bytes where a frame is confirmed by the next
// frame's header inside the data; -1 when none is. Sets `ac3` for an AC-3 chain.
int32_t FirstChain(const uint8_t* data, int32_t length, int32_t scan, bool* ac3) {
  for (int32_t i = 0; i < scan && i + 1 < length; ++i) {
    if (data[i] == 0x0B && data[i + 1] == 0x77 && i + 5 <= length) {
      const int32_t bytes = Ac3FrameBytesAt(data + i);
      const int32_t next = i + bytes;
      if (bytes > 0 && next + 5 <= length && data[next] == 0x0B && data[next + 1] == 0x77 &&
          (data[next + 4] >> 6) == (data[i + 4] >> 6)) {
        *ac3 = true;
        return i;
      }
    }
    const SyncHeader h = InspectSync(data + i, length - i);
    if (h.length <= 0 || i + h.length >= length) continue;
    const SyncHeader next = InspectSync(data + i + h.length, length - i - h.length);
    if (next.length > 0 && SameStream(h, next)) {
      *ac3 = false;
      return i;
    }
  }
  return -1;
}

// The length of the frame at p, 0 when p holds no usable MPEG audio, ADTS or AC-3
// header, -1 when the data ends inside the header. `ac3` chooses the kind.
int32_t FrameBytesAt(const uint8_t* p, int32_t available, bool ac3) {
  if (!ac3) return InspectSync(p, available).length;
  if (available < 5) return -1;
  return p[0] == 0x0B && p[1] == 0x77 ? Ac3FrameBytesAt(p) : 0;
}

}  // namespace

// A frame's unit ends at its frame length: the bytes after the last frame (a cut
// file's zeros, junk handed on while the next frame was awaited) are left out.
class AudioStreamOutput final : public StreamOutput {
 public:
  // The whole length of the frame whose header comes next; 0 when not known.
  void SetFrameBytes(int32_t bytes) { frameBytes_ = bytes; }

  uint32_t AddEntry(const ParserInfoBlock& block, const TimingRecord* record) override {
    uint32_t result = kParseOk;
    if (!InWindow(block, &result)) return result;
    if (WindowStart() < 0) SetWindowStart(block.position);
    const int32_t bytes = std::exchange(frameBytes_, 0);
    if (block.id == kAc3FrameId || block.id == kMpegAudioFrameId)
      return AppendEntry(block, record, bytes > 0 ? bytes : -1);
    if (block.id == kLpcmAudioId) return AppendEntry(block, record);
    return kParseOk;
  }

 private:
  int32_t frameBytes_ = 0;
};

AudioEsParser::AudioEsParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : StartCodeParser(firstIdentifier, secondIdentifier) {
  SetSync(2, 0xFFF0, kMpegSyncMask, kMpegAudioHandler);
  shiftRegister_ = 0;
  SetHandler(kAc3Handler, &AudioEsParser::ParseAc3Header);
  SetHandler(kLpcmHandler, &AudioEsParser::ParseLpcmHeader);
  Ref<AudioStreamOutput> output = MakeRef<AudioStreamOutput>();
  frameOutput_ = output.get();
  SetStreamOutput(std::move(output));
}

uint32_t AudioEsParser::Probe(const uint8_t* data, int32_t length, uint32_t* type) {
  *type = 0;
  const int32_t scan = std::min(length, 1200);
  bool ac3 = false;
  if (FirstChain(data, length, scan, &ac3) < 0) {
    // No confirmed frame in the data at hand: the first sync word decides.
    uint32_t window = 0;
    int32_t i = 0;
    for (; i < scan; ++i) {
      window = (window << 8) | data[i];
      if ((window & 0xFFFF) == 0x0B77) {
        ac3 = true;
        break;
      }
      if ((window & 0xFFF0) == 0xFFF0) break;
    }
    if (i == scan) return kParseFailed;
  }
  if (ac3) {
    SetSync(2, 0x0B77, 0xFFFF, kAc3Handler);
    *type = kAc3Type;
  } else {
    SetSync(2, 0xFFF0, kMpegSyncMask, kMpegAudioHandler);
    *type = kMpegAudioType;
  }
  return kParseOk;
}

bool AudioEsParser::IsFrameSequence(const uint8_t* data, int32_t length) {
  for (int32_t start = 0; start < std::min(length, 1200); ++start) {
    for (const bool ac3 : {false, true}) {
      int32_t frames = 0;
      int32_t at = start;
      int32_t bytes = FrameBytesAt(data + at, length - at, ac3);
      for (; bytes > 0; bytes = FrameBytesAt(data + at, length - at, ac3)) {
        ++frames;
        at += bytes;
        if (at >= length) break;
      }
      // The chain ends with the data: at its end, or inside the last header.
      if (frames >= 2 && (at >= length || bytes < 0)) return true;
    }
  }
  return false;
}

void AudioEsParser::ClearSteps() {
  shiftRegister_ = 0;
  ac3_.head.step = mpeg_.head.step = lpcm_.head.step = 0;
  ForgetHeld();
  locked_ = false;
  lockedHeader_ = 0;
  frameLeft_ = 0;
}

void AudioEsParser::ResetForSeek() {
  StartCodeParser::ResetForSeek();
  ClearSteps();
}

void AudioEsParser::Reset() {
  StartCodeParser::Reset();
  ClearSteps();
}

void AudioEsParser::EndOfData() {
  if (SyncMask() == kMpegSyncMask && !IsStopped() && StreamPosition() != -1) Decide(true);
  StartCodeParser::EndOfData();
}

uint32_t AudioEsParser::Parse(const uint8_t* data, int32_t length, int32_t limit,
                              int32_t* consumed) {
  if (SyncMask() != kMpegSyncMask) return StartCodeParser::Parse(data, length, limit, consumed);
  int32_t amount = 0;
  uint32_t result = kParseOk;
  if (!BeginParse(length, limit, &amount, consumed, &result)) return result;
  *consumed = 0;
  if (amount <= 0) return kParseOk;
  if (data == nullptr) return kParseNullPointer;
  Hold(data, amount, StreamPosition(), ParsedBytes());
  Advance(amount);
  *consumed = amount;
  return Decide(false);
}

void AudioEsParser::Hold(const uint8_t* data, int32_t length, int64_t position, int64_t counter) {
  if (heldStart_ > 0 && heldStart_ >= held_.size() / 2) {  // keep the store small
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldStart_));
    heldStart_ = 0;
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(pieceStart_));
    pieceStart_ = 0;
  }
  held_.insert(held_.end(), data, data + length);
  if (pieceStart_ < pieces_.size()) {
    Piece& last = pieces_.back();
    if (last.position + last.length == position && last.counter + last.length == counter) {
      last.length += length;
      return;
    }
  }
  pieces_.push_back({position, counter, length});
}

void AudioEsParser::ForgetHeld() {
  ruledOut_ = 0;
  held_.clear();
  heldStart_ = 0;
  pieces_.clear();
  pieceStart_ = 0;
}

uint32_t AudioEsParser::HandOn(int32_t n) {
  StreamOutput* output = GetStreamOutput();
  while (n > 0 && pieceStart_ < pieces_.size()) {
    Piece& piece = pieces_[pieceStart_];
    const int32_t take = std::min(n, piece.length);
    if (output != nullptr) {
      const uint32_t fed = output->Feed(HeldBytes(), take, piece.position, piece.counter);
      if (fed != kParseOk) return fed;
    }
    heldStart_ += static_cast<size_t>(take);
    piece.position += take;
    piece.counter += take;
    piece.length -= take;
    n -= take;
    if (piece.length == 0) ++pieceStart_;
  }
  if (pieceStart_ == pieces_.size()) ForgetHeld();
  return kParseOk;
}

uint32_t AudioEsParser::Decide(bool atEnd) {
  for (;;) {
    const int32_t size = HeldSize();
    if (frameLeft_ > 0) {  // the rest of a frame whose header went out
      const int32_t n = std::min(frameLeft_, size);
      if (n == 0) return kParseOk;
      frameLeft_ -= n;
      const uint32_t result = HandOn(n);
      if (result != kParseOk) return result;
      continue;
    }
    if (size == 0) return kParseOk;
    if (locked_) {
      const SyncHeader h = InspectSync(HeldBytes(), size);
      if (h.length < 0 && !atEnd) return kParseOk;  // the next header is not whole yet
      if (h.length > 0 && SameChain(lockedHeader_, h)) {
        const uint32_t result = DispatchFrame();
        if (result != kParseOk) return result;
        frameLeft_ = h.length;
        continue;
      }
      locked_ = false;  // the chain breaks here: look for a new one from this byte
    }
    int32_t at = 0;
    const Found found = Search(atEnd, &at);
    if (found != Found::kFrame) {
      // Bytes that open no frame wait (up to a bound) for a frame after them, whose
      // unit before they then join; at the end of the data (a tag, a cut) they go.
      ruledOut_ = at;
      if (atEnd) {
        ForgetHeld();
        return kParseOk;
      }
      if (ruledOut_ <= kMostHeldJunk) return kParseOk;
      const int32_t junk = std::exchange(ruledOut_, 0);
      return HandOn(junk);
    }
    ruledOut_ = 0;
    NoteTagFrameBefore(at);
    const uint32_t result = HandOn(at);
    if (result != kParseOk) return result;
    const SyncHeader h = InspectSync(HeldBytes(), HeldSize());
    locked_ = true;
    lockedHeader_ = h.word;
    uint32_t announced = 0;
    if (IsTagFrame(HeldBytes(), h, &announced)) {
      mpeg_.fields.stream_frames = announced;
    } else {
      const uint32_t dispatched = DispatchFrame();
      if (dispatched != kParseOk) return dispatched;
    }
    frameLeft_ = h.length;
  }
}

// A tag frame whose header differs from the stream's (LAME's Info frame says stereo
// in a joint-stereo stream) opens no chain: it lies among the bytes before a chain.
void AudioEsParser::NoteTagFrameBefore(int32_t end) {
  const uint8_t* bytes = HeldBytes();
  for (int32_t i = 0; i < end; ++i) {
    const void* hit = std::memchr(bytes + i, 0xFF, static_cast<size_t>(end - i));
    if (hit == nullptr) return;
    i = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - bytes);
    const SyncHeader h = InspectSync(bytes + i, end - i);
    uint32_t frames = 0;
    if (h.length > 0 && h.length <= end - i && IsTagFrame(bytes + i, h, &frames)) {
      mpeg_.fields.stream_frames = frames;
      return;
    }
  }
}

// A sync word opens a chain when its header is usable and the header at the frame
// length after it belongs to the same stream; at the end of the data a frame that
// ends exactly there needs no next header.
AudioEsParser::Found AudioEsParser::Search(bool atEnd, int32_t* at) const {
  const uint8_t* bytes = HeldBytes();
  const int32_t size = HeldSize();
  for (int32_t i = ruledOut_; i < size; ++i) {
    const void* hit = std::memchr(bytes + i, 0xFF, static_cast<size_t>(size - i));
    if (hit == nullptr) break;
    i = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - bytes);
    const SyncHeader h = InspectSync(bytes + i, size - i);
    if (h.length == 0) continue;
    const SyncHeader next = h.length < 0 || h.length > size - i
                                ? SyncHeader{-1, 0, false}
                                : InspectSync(bytes + i + h.length, size - i - h.length);
    const bool confirmed = h.length > 0 && next.length > 0 && SameStream(h, next);
    const bool last = atEnd && h.length > 0 && h.length == size - i;
    if (confirmed || last) {
      *at = i;
      return Found::kFrame;
    }
    if (next.length < 0 && !atEnd) {
      *at = i;  // decided once more bytes come
      return Found::kWaiting;
    }
  }
  *at = size;
  return Found::kNothing;
}

uint32_t AudioEsParser::DispatchFrame() {
  const uint8_t* frame = HeldBytes();
  const Piece& piece = pieces_[pieceStart_];
  RecordRing(piece.position, piece.counter);
  RecordRing(piece.position + 1, piece.counter + 1);
  if (ParseLevel() < 8) return kParseOk;  // frames are passed over unread
  mpeg_.head.position = piece.position;
  mpeg_.head.counter = piece.counter;
  mpeg_.head.step = 0;
  const int32_t bytes =
      ((frame[1] >> 1) & 3) == 0 ? ReadAdtsFields(frame) : ReadMpegAudioFields(frame);
  if (frameOutput_ != nullptr) frameOutput_->SetFrameBytes(bytes);
  return DispatchInfoBlock(&mpeg_.head);
}

// The sync word: its first byte may end one call and its second begin the next. When a
// handler runs, the ring entry two behind the ring index is the first sync byte.
int32_t AudioEsParser::ScanForStartCode(const uint8_t* data, int32_t length, int64_t position,
                                        int64_t counter) {
  for (int32_t i = 0; i < std::min(length, 2); ++i) {
    RecordRing(position + i, counter + i);
    shiftRegister_ = (shiftRegister_ << 8) | data[i];
    if (SyncHeld()) {
      currentCode_ = data[i];
      return i + 1;
    }
  }
  if (length == 1) return 1;
  const bool ac3 = SyncMask() != 0xFFF0;
  const uint8_t first = ac3 ? 0x0B : 0xFF;
  shiftRegister_ = 0;
  currentCode_ = -1;
  for (int32_t i = 0; i < length; ++i) {
    const void* hit = std::memchr(data + i, first, static_cast<size_t>(length - i));
    if (hit == nullptr) break;
    i = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - data);
    RecordRing(position + i, counter + i);
    if (i + 1 == length) {
      shiftRegister_ = first;
      break;
    }
    const uint8_t second = data[i + 1];
    if (ac3 ? second == 0x77 : (second & 0xF0) == 0xF0) {
      RecordRing(position + i + 1, counter + i + 1);
      shiftRegister_ = (static_cast<uint32_t>(first) << 8) | second;
      currentCode_ = second;
      return i + 2;
    }
  }
  return length;
}

int32_t AudioEsParser::ReadMpegAudioFields(const uint8_t* frame) {
  MpegAudioFrameInfo& f = mpeg_.fields;
  GatheredHeaderBits bits(frame + 2, kMpegHeaderBytes);
  const uint32_t code = frame[1];
  f.sync = 0xFFF0;
  f.id = (code >> 3) & 1;
  f.layer_index = 3 - ((code >> 1) & 3);
  f.protection_bit = code & 1;
  // Layer III at the lower sampling frequencies has half-length frames.
  const bool halfFrames = f.id == 0 && f.layer_index == 2;
  f.samples_per_frame = kSamplesPerFrame[f.layer_index] / (halfFrames ? 2 : 1);
  f.bit_rate = kMpegBitRates[f.id][f.layer_index][bits.Read(4)] * 1000u;
  f.sampling_frequency = kMpegRates[bits.Read(2)] / (f.id == 0 ? 2 : 1);
  const uint32_t padding = bits.Read(1);
  f.padding_bit = f.sampling_frequency == 44100 ? padding : 0;
  f.private_bit = bits.Read(1);
  f.mode = bits.Read(2);
  const uint32_t extension = bits.Read(2);
  f.mode_extension = f.layer_index < 2 ? 4 * (extension + 1) : extension;
  f.copyright = bits.Read(1);
  f.original = bits.Read(1);
  f.emphasis = bits.Read(2);
  if (f.sampling_frequency == 0 || f.bit_rate == 0) return 0;
  f.frame_size = static_cast<uint32_t>(
      MpegFrameBytes(f.layer_index, halfFrames, f.bit_rate, f.sampling_frequency, 0));
  return MpegFrameBytes(f.layer_index, halfFrames, f.bit_rate, f.sampling_frequency, padding);
}

// The ADTS fixed and variable header; its frame length counts the whole frame.
int32_t AudioEsParser::ReadAdtsFields(const uint8_t* frame) {
  MpegAudioFrameInfo& f = mpeg_.fields;
  GatheredHeaderBits bits(frame + 2, kAdtsHeaderBytes);
  const uint32_t code = frame[1];
  f.sync = 0xFFF0;
  f.id = (code >> 3) & 1;
  f.layer_index = 3;
  f.protection_bit = code & 1;
  f.samples_per_frame = kSamplesPerFrame[3];
  f.aac_profile = bits.Read(2);
  f.sampling_frequency = kAdtsRates[bits.Read(4)];
  f.private_bit = bits.Read(1);
  const uint32_t channels = bits.Read(3);
  f.channel_configuration = channels == 7 ? 8 : channels;
  f.mode = channels == 0 ? 3 : 0;
  f.mode_extension = 0;
  f.copyright = bits.Read(1);
  f.original = bits.Read(1);
  bits.Skip(2);
  const int32_t frameLength = static_cast<int32_t>(bits.Read(13));
  f.buffer_fullness = bits.Read(11);
  const int32_t payload = frameLength - (f.protection_bit != 0 ? 7 : 9);
  f.frame_size = static_cast<uint32_t>(payload);
  f.bit_rate = static_cast<uint32_t>(static_cast<int64_t>(f.sampling_frequency) * payload / 128);
  return frameLength;
}

uint32_t AudioEsParser::ParseAc3Header(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                                       int32_t* used) {
  uint32_t result = kParseOk;
  if (!EnterHandler(block, &ac3_.head, data, length, used, 8, &result)) return result;
  result = GatherHeader(
      ac3_.head, 2, [](const HeaderBytes&) { return kAc3HeaderBytes; }, data, length, used);
  if (result != kParseOk) return result;
  // The frame size counts 16-bit words: the skip passes over the whole frame.
  const int32_t bytes = ReadAc3Fields();
  if (ac3_.fields.sampling_frequency == 0) {  // the reserved rate: a damaged header
    DropHeader(ac3_.head, 0);
    return kParseOk;
  }
  if (frameOutput_ != nullptr) frameOutput_->SetFrameBytes(bytes);
  SetSkipCount(std::max(0, bytes - 2 - kAc3HeaderBytes));
  return FinishHeader(ac3_.head, 0);
}

int32_t AudioEsParser::ReadAc3Fields() {
  Ac3FrameInfo& f = ac3_.fields;
  GatheredHeaderBits bits(header_.data(), kAc3HeaderBytes);
  f.sync = 0x0B77;
  bits.Skip(16);  // crc1
  f.sampling_frequency = kAc3Rates[bits.Read(2)];
  const uint32_t sizeCode = bits.Read(6);
  f.bit_rate = sizeCode / 2 < std::size(kAc3BitRates) ? kAc3BitRates[sizeCode / 2] * 1000u : 0;
  f.frame_size_bit = f.sampling_frequency == 44100 ? sizeCode & 1 : 0;
  f.samples_per_frame = 1536;
  f.bsid = bits.Read(5);
  f.bsmod = bits.Read(3);
  f.acmod = bits.Read(3);
  const bool threeFront = (f.acmod & 1) != 0 && f.acmod != 1;
  f.cmixlev = threeFront ? bits.Read(2) : 0;
  f.surmixlev = (f.acmod & 4) != 0 ? bits.Read(2) : 0;
  f.dsurmod = f.acmod == 2 ? bits.Read(2) : 0;
  f.lfeon = bits.Read(1);
  f.dialnorm = bits.Read(5);
  if ((f.compre = bits.Read(1)) != 0) f.compr = bits.Read(8);
  if ((f.langcode = bits.Read(1)) != 0) f.langcod = bits.Read(8);
  if ((f.audprodie = bits.Read(1)) != 0) f.mixlevel_roomtyp = bits.Read(7);
  if (f.acmod == 0) {  // dual mono: the second channel's set
    f.dialnorm2 = bits.Read(5);
    if ((f.compr2e = bits.Read(1)) != 0) f.compr2 = bits.Read(8);
    if ((f.langcod2e = bits.Read(1)) != 0) f.langcod2 = bits.Read(8);
    if ((f.audprodi2e = bits.Read(1)) != 0) f.mixlevel2_roomtyp2 = bits.Read(7);
  }
  f.copyrightb = bits.Read(1);
  f.origbs = bits.Read(1);
  const uint32_t first = bits.Read(1);
  const int64_t code1 = first != 0 ? bits.Read(14) : 0;
  const uint32_t second = bits.Read(1);
  const int64_t code2 = second != 0 ? bits.Read(14) : 0;
  f.timecode_flags = first * 2 + second;
  f.timecode = code1 * 16384 + code2;
  f.addbsi = bits.Read(1);
  if (f.addbsi != 0) f.addbsi = bits.Read(6);
  if (f.sampling_frequency == 0 || f.bit_rate == 0) return 0;
  f.frame_size = f.bit_rate * 96 / f.sampling_frequency;
  return Ac3FrameBytes(f.bit_rate, f.sampling_frequency, f.frame_size_bit);
}

uint32_t AudioEsParser::ParseLpcmHeader(ParserInfoBlock** block, const uint8_t* data,
                                        int32_t length, int32_t* used) {
  static constexpr uint32_t kBits[4] = {16, 20, 24, 0};
  static constexpr uint32_t kRates[4] = {48000, 96000, 96000, 0};
  uint32_t result = kParseOk;
  if (!EnterHandler(block, &lpcm_.head, data, length, used, 8, &result)) return result;
  result = GatherHeader(
      lpcm_.head, 2, [](const HeaderBytes&) { return 1; }, data, length, used);
  if (result != kParseOk) return result;
  const uint8_t byte = header_[0];
  lpcm_.fields.bits_per_sample = kBits[byte >> 6];
  lpcm_.fields.sampling_frequency = kRates[(byte >> 4) & 3];
  lpcm_.fields.channels = ((byte >> 1) & 7) + 1;
  return FinishHeader(lpcm_.head, 0);
}

}  // namespace kalem
