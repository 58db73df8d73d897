/*
 * Turns the start codes of a video stream into filled info blocks. The constructor ties five codes
 * to handlers; a header handler asks EnterHandler whether to read, then ReadHeader gathers bytes
 * until a size function is satisfied, runs a field reader and finishes the block. Extensions share
 * one start code, so the 4-bit identifier that picks the reader is kept in pendingExtension_ when
 * a header is spread over several calls. The picture coding extension leaves the offset count from
 * which a later picture display extension gets its length. VideoStreamOutput picks the blocks that
 * become entries of the stream output.
 */
#include "kalemspl/parser/internal/video_es_parser.h"

namespace kalem {

namespace {

// Header lengths in bytes, from the bytes gathered so far: each grows as the flags
// that decide it arrive. Bits are counted from the byte after the start code; the
// extensions begin with their 4-bit identifier.
int32_t BytesFor(int32_t bits) { return (bits + 7) / 8; }

// The fixed fields take 62 bits, so bit 62 is the intra matrix flag; bit 63 is the other flag, or
// the first bit of the intra matrix if one is loaded. A matrix adds 64 bytes, which gives 8, 72 or
// 136.
template <class Bytes>
int32_t SequenceHeaderBytes(const Bytes& h) {
  if (h.size() < 8) return 8;
  if (h.Bit(62) == 0) return h.Bit(63) != 0 ? 72 : 8;  // no intra matrix
  if (h.size() < 72) return 72;
  // A loaded intra matrix fills bits 63 to 574 and so moves the second flag to bit 575.
  return h.Bit(63 + 512) != 0 ? 136 : 72;
}

template <class Bytes>
int32_t PictureHeaderBytes(const Bytes& h) {
  if (h.size() < 4) return 4;
  // The type is bits 10 to 12, right after the 10-bit temporal reference.
  const int type = (h[1] >> 3) & 7;
  // The common fields are 29 bits, or 4 bytes; a P picture has 33 bits and a B picture 37, and
  // both round up to 5 bytes.
  return type == 2 || type == 3 ? 5 : 4;  // P and B pictures carry f codes
}

template <class Bytes>
int32_t SequenceDisplayBytes(const Bytes& h) {
  if (h.size() < 1) return 1;
  // 37 bits make 5 bytes; the 24 bits of colour description raise that to 61 bits, 8 bytes.
  return BytesFor(37 + (h.Bit(7) != 0 ? 24 : 0));
}

// The place of a flag depends on the flags before it, so while the next flag lies beyond the
// gathered bytes the answer is just enough bytes to reach it. With only the first matrix loaded, 1
// byte shows its flag, the next flag is bit 517, and the total is 520 bits, 65 bytes.
template <class Bytes>
int32_t QuantMatrixBytes(const Bytes& h) {
  int32_t bits = 4;
  for (int matrix = 0; matrix < 4; ++matrix) {
    if (h.size() < BytesFor(bits + 1)) return BytesFor(bits + 1);
    bits += 1 + (h.Bit(bits) != 0 ? 512 : 0);
  }
  return BytesFor(bits);
}

template <class Bytes>
int32_t SequenceScalableBytes(const Bytes& h) {
  if (h.size() < 1) return 1;
  const int mode = (h[0] >> 2) & 3;
  if (mode == 1) return BytesFor(59);  // spatial
  if (mode != 3) return BytesFor(10);
  if (h.size() < 2) return 2;  // temporal: picture_mux_enable decides
  // 17 bits, or 18 when mux_to_progressive_sequence is present.
  return BytesFor(17 + static_cast<int32_t>(h.Bit(10)));
}

template <class Bytes>
int32_t PictureCodingBytes(const Bytes& h) {
  if (h.size() < 5) return 5;
  // The flag at bit 33 lies in the fifth byte, hence the wait for 5 bytes above; with the
  // composite fields the length is 7 bytes.
  return h.Bit(33) != 0 ? BytesFor(54) : 5;  // composite display fields
}

// A length that does not depend on the header's content, in the same callable form as the
// functions above.
template <int32_t Bytes>
struct Fixed {
  template <class H>
  int32_t operator()(const H&) const {
    return Bytes;
  }
};

class VideoStreamOutput final : public StreamOutput {
 public:
  // The window opens at a sequence-level header or an intra-coded picture; after
  // that only pictures start units.
  uint32_t AddEntry(const ParserInfoBlock& block, const TimingRecord* record) override {
    uint32_t result = kParseOk;
    if (!InWindow(block, &result)) return result;
    const bool picture = block.id == kPictureHeaderId;
    if (WindowStart() >= 0) return picture ? AppendEntry(block, record) : kParseOk;
    // A P or B picture cannot open the window, as it is predicted from pictures the output would
    // not hold.
    const bool opens = picture ? block.As<PictureHeaderInfo>().picture_coding_type == 1
                               : block.id == kSequenceHeaderId || block.id == kGroupOfPicturesId ||
                                     block.id == kSequenceDisplayExtensionId ||
                                     block.id == kSequenceScalableExtensionId ||
                                     block.id == kSequenceExtensionId;
    if (!opens) return kParseOk;
    // The opening block gets an entry of its own even when it is a header and not a picture.
    SetWindowStart(block.position);
    return AppendEntry(block, record);
  }
};

}  // namespace

// Codes without a handler here, such as the slice codes 0x01 to 0xAF, yield no info block from
// this class.
VideoEsParser::VideoEsParser(uint16_t firstIdentifier, uint16_t secondIdentifier)
    : StartCodeParser(firstIdentifier, secondIdentifier) {
  SetHandler(0x00, &VideoEsParser::ParsePictureHeader);
  SetHandler(0xB3, &VideoEsParser::ParseSequenceHeader);
  SetHandler(0xB5, &VideoEsParser::ParseExtension);
  SetHandler(0xB7, &VideoEsParser::OnSequenceEnd);
  SetHandler(0xB8, &VideoEsParser::ParseGroupOfPictures);
  SetStreamOutput(MakeRef<VideoStreamOutput>());
}

// The first picture or extension code after a sequence header decides: MPEG-2 puts a sequence
// extension there, MPEG-1 has none. Other codes in between, such as a group of pictures, are
// passed over. On success the version is also stored in the sequence header's fields; on failure
// the type stays 0.
uint32_t VideoEsParser::Probe(const uint8_t* data, int32_t length, uint32_t* type) {
  *type = 0;
  // Starting from all ones keeps the first bytes from completing a 00 00 01 prefix that is not in
  // the data.
  uint32_t window = kAllOnes;
  bool sequenceSeen = false;
  for (int32_t i = 0; i < length; ++i) {
    window = (window << 8) | data[i];
    if ((window & 0xFFFFFF00) != 0x00000100) continue;
    const uint8_t code = data[i];
    if (code == 0xB3) {
      sequenceSeen = true;
    } else if (sequenceSeen && (code == 0x00 || code == 0xB5)) {
      sequenceHeader_.fields.mpeg_version = code == 0x00 ? 1 : 2;
      *type = code == 0x00 ? kMpeg1VideoType : kMpeg2VideoType;
      return kParseOk;
    }
  }
  return kParseFailed;
}

// Forgets headers read in part. A leftover pendingExtension_ would make ParseExtension take the
// next extension for the old one, and a leftover offset count would give a picture display
// extension the length of an earlier picture's.
void VideoEsParser::ClearSteps() {
  pendingExtension_ = -1;
  frameCentreOffsets_ = 0;
  for (ParserInfoBlock* head :
       {&sequenceHeader_.head, &groupOfPictures_.head, &pictureHeader_.head,
        &sequenceExtension_.head, &sequenceDisplay_.head, &sequenceScalable_.head,
        &pictureCoding_.head, &quantMatrix_.head, &copyright_.head, &pictureDisplay_.head,
        &pictureSpatial_.head, &pictureTemporal_.head, &sequenceEnd_.head})
    head->step = 0;
}

void VideoEsParser::ResetForSeek() {
  ClearSteps();
  StartCodeParser::ResetForSeek();
}

void VideoEsParser::Reset() {
  ClearSteps();
  StartCodeParser::Reset();
}

template <class Wanted>
uint32_t VideoEsParser::ReadHeader(ParserInfoBlock** block, ParserInfoBlock& own, Wanted wanted,
                                   void (VideoEsParser::*read)(), const uint8_t* data,
                                   int32_t length, int32_t* used) {
  *block = &own;
  // Any result but kParseOk leaves before the field reader runs, so the readers can rely on a
  // whole header in header_.
  const uint32_t result = GatherHeader(own, 0, wanted, data, length, used);
  if (result != kParseOk) return result;
  (this->*read)();
  return FinishHeader(own, kAllOnes);
}

template <class Wanted>
uint32_t VideoEsParser::ParseHeader(ParserInfoBlock** block, ParserInfoBlock& own, Wanted wanted,
                                    void (VideoEsParser::*read)(), const uint8_t* data,
                                    int32_t length, int32_t* used) {
  uint32_t result = kParseOk;
  if (!EnterHandler(block, &own, data, length, used, kHeaderLevel, &result)) return result;
  return ReadHeader(block, own, wanted, read, data, length, used);
}

uint32_t VideoEsParser::ParseSequenceHeader(ParserInfoBlock** block, const uint8_t* data,
                                            int32_t length, int32_t* used) {
  return ParseHeader(block, sequenceHeader_.head, SequenceHeaderBytes<HeaderBytes>,
                     &VideoEsParser::ReadSequenceHeader, data, length, used);
}

uint32_t VideoEsParser::ParseGroupOfPictures(ParserInfoBlock** block, const uint8_t* data,
                                             int32_t length, int32_t* used) {
  return ParseHeader(block, groupOfPictures_.head, Fixed<4>{}, &VideoEsParser::ReadGroupOfPictures,
                     data, length, used);
}

uint32_t VideoEsParser::ParsePictureHeader(ParserInfoBlock** block, const uint8_t* data,
                                           int32_t length, int32_t* used) {
  return ParseHeader(block, pictureHeader_.head, PictureHeaderBytes<HeaderBytes>,
                     &VideoEsParser::ReadPictureHeader, data, length, used);
}

uint32_t VideoEsParser::ParseExtension(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                                       int32_t* used) {
  uint32_t result = kParseOk;
  // Pictures are timed by the sequence and picture coding extensions (repeated fields):
  // those two are read at the header level.
  const int32_t id = pendingExtension_ >= 0          ? pendingExtension_
                     : data != nullptr && length > 0 ? data[0] >> 4
                                                     : -1;
  // Without a pending identifier or any data the id is -1, which falls under the higher level.
  const int32_t level = id == 1 || id == 8 ? kHeaderLevel : kExtensionLevel;
  if (!EnterHandler(block, nullptr, data, length, used, level, &result)) {
    if (currentCode_ < 0) pendingExtension_ = -1;  // skipped below the extension level
    return result;
  }
  // The identifier byte is not used here: each extension reads it as its first byte.
  if (pendingExtension_ < 0) pendingExtension_ = data[0] >> 4;
  // If the header is not complete, pendingExtension_ stays set: the next call's data starts in the
  // middle of the extension, where its first byte is no identifier.
  result = ParsePendingExtension(block, data, length, used);
  if (result == kParseOk) pendingExtension_ = -1;
  return result;
}

uint32_t VideoEsParser::ParsePendingExtension(ParserInfoBlock** block, const uint8_t* data,
                                              int32_t length, int32_t* used) {
  auto read = [&](ParserInfoBlock& own, auto wanted, void (VideoEsParser::*fields)()) {
    return ReadHeader(block, own, wanted, fields, data, length, used);
  };
  switch (pendingExtension_) {
    case 1:
      return read(sequenceExtension_.head, Fixed<6>{}, &VideoEsParser::ReadSequenceExtension);
    case 2:
      return read(sequenceDisplay_.head, SequenceDisplayBytes<HeaderBytes>,
                  &VideoEsParser::ReadSequenceDisplayExtension);
    case 3:
      return read(quantMatrix_.head, QuantMatrixBytes<HeaderBytes>,
                  &VideoEsParser::ReadQuantMatrixExtension);
    case 4:
      return read(copyright_.head, Fixed<11>{}, &VideoEsParser::ReadCopyrightExtension);
    case 5:
      return read(sequenceScalable_.head, SequenceScalableBytes<HeaderBytes>,
                  &VideoEsParser::ReadSequenceScalableExtension);
    case 7: {
      // Without a picture coding extension there is no offset to read: nothing is used.
      const int32_t offsets = static_cast<int32_t>(frameCentreOffsets_);
      // One, two or three offsets of 34 bits after the identifier make 5, 9 or 14 bytes.
      const int32_t bytes = offsets == 0 ? 0 : BytesFor(4 + 34 * offsets);
      return read(
          pictureDisplay_.head, [bytes](const HeaderBytes&) { return bytes; },
          &VideoEsParser::ReadPictureDisplayExtension);
    }
    case 8:
      return read(pictureCoding_.head, PictureCodingBytes<HeaderBytes>,
                  &VideoEsParser::ReadPictureCodingExtension);
    case 9:
      return read(pictureSpatial_.head, Fixed<7>{},
                  &VideoEsParser::ReadPictureSpatialScalableExtension);
    case 10:
      return read(pictureTemporal_.head, Fixed<4>{},
                  &VideoEsParser::ReadPictureTemporalScalableExtension);
    default:  // its bytes are scanned as ordinary data
      *block = nullptr;
      currentCode_ = -1;
      return kParseOk;
  }
}

// This code has no header bytes, so nothing is gathered or used, and position and counter are
// filled in here before the block is dispatched.
uint32_t VideoEsParser::OnSequenceEnd(ParserInfoBlock** block, const uint8_t*, int32_t,
                                      int32_t* used) {
  *block = &sequenceEnd_.head;
  *used = 0;
  sequenceEnd_.head.position = GetStartCodePosition();
  sequenceEnd_.head.counter = GetStartCodeCounter();
  currentCode_ = -1;
  // All ones holds no part of a 00 00 01 prefix, so the next start code has to come whole from the
  // bytes that follow.
  shiftRegister_ = kAllOnes;
  return DispatchInfoBlock(&sequenceEnd_.head);
}

}  // namespace kalem
