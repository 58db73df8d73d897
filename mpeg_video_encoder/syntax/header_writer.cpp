/*
 * Turns the stream settings into MPEG-1 or MPEG-2 header bits on a VideoBitWriter. Configure must
 * succeed first: it checks the settings and splits sizes, rate and buffer into low header fields
 * and high extension fields, which the sequence headers then pack. A group header takes the
 * running picture count as the base from which later picture headers number their pictures, so it
 * must go out before the pictures of its group. The public write methods return false without a
 * writer or once the writer has overflowed.
 */
#include "mpeg_video_encoder/syntax/header_writer.h"

#include "mpeg_video_encoder/kernels/quant_matrices.h"
#include "mpeg_video_encoder/syntax/picture_rate.h"

namespace venc {
namespace {

constexpr std::int64_t kBitRateSplit = 104857600;  // 2^18 units of 400 bit/s
constexpr std::int64_t kMaxLowBitRate = kVariableBitRate;
constexpr std::int64_t kVbvSplit = 16777216;  // 2^10 units of 16384 bits
constexpr std::int64_t kMaxLowVbvSize = 1023LL * 16384;
constexpr std::int64_t kMaxExtended = 2147483646;

// 160 times the pel aspect ratio of codes 2..14, truncated.
constexpr int kPelAspectThresholds[] = {107, 112, 121, 128, 134, 142, 146,
                                        157, 164, 171, 175, 185, 192};

bool SplitSize(int size, int& low, int& extension) {
  if (size >= 0 && size < 4096) {
    low = size;
    extension = 0;
    return true;
  }
  // The two extension bits reach 3 x 4096 + 4094 = 16382. A multiple of 4096 is refused because it
  // would leave the low field zero; 5000 splits into 904 and 1.
  if (size >= 4096 && size <= 16382 && (size & 0xFFF) != 0) {
    low = size & 0xFFF;
    extension = size >> 12;
    return true;
  }
  return false;
}

int Mpeg2AspectCode(double aspect) {
  // Written as a negation so that NaN is refused too, and zero never divides.
  if (!(aspect > 0.0)) return 0;
  // The rounded quotient names the four ratios: 4:3 gives 120, 16:9 gives 90 and 2.21 gives 72.9,
  // cut to 72.
  switch (static_cast<int>(160.0 / aspect + 0.5)) {
    case 160:
      return 1;
    case 120:
      return 2;
    case 90:
      return 3;
    case 72:
      return 4;
    default:
      return 0;
  }
}

int Mpeg1AspectCode(double aspect, int width, int height) {
  if (aspect == 1.0) return 1;
  if (!(aspect > 0.0) || height <= 0) return 0;
  // For 352 x 288 at 4:3 this is 146.67; the last threshold it reaches is 146, so the code is 8.
  const double v = 160.0 * width / (aspect * height);
  if (!(v < 1000.0)) return 0;
  int code = 2;
  for (int k = 2; k <= 14; ++k)
    if (static_cast<int>(v) >= kPelAspectThresholds[k - 2]) code = k;
  return code;
}

}  // namespace

bool HeaderWriter::ConfigureSizes(const HeaderConfig& config) {
  if (!config.mpeg2) {
    if (config.width < 0 || config.width >= 4096 || config.height < 0 || config.height >= 4096)
      return false;
  }
  return SplitSize(config.width, horizontalSize_, horizontalSizeExtension_) &&
         SplitSize(config.height, verticalSize_, verticalSizeExtension_);
}

bool HeaderWriter::ConfigureAspect(const HeaderConfig& config) {
  aspectRatioInformation_ = config.mpeg2
                                ? Mpeg2AspectCode(config.aspectRatio)
                                : Mpeg1AspectCode(config.aspectRatio, config.width, config.height);
  return aspectRatioInformation_ != 0;
}

bool HeaderWriter::ConfigureRates(const HeaderConfig& config) {
  const std::int64_t rate = config.headerBitRate, vbv = config.vbvBufferSize;
  const std::int64_t rateLimit = config.mpeg2 ? kMaxExtended : kMaxLowBitRate;
  const std::int64_t vbvLimit = config.mpeg2 ? kMaxExtended : kMaxLowVbvSize;
  if (rate < 0 || rate > rateLimit || vbv < 0 || vbv > vbvLimit) return false;
  // A rate of 150000000 leaves 45142400 in the low part and 1 in the high; in units of 400 that is
  // 112856 + 262144 = 375000, the whole rate again.
  bitRateLow_ = rate <= kMaxLowBitRate ? rate : rate % kBitRateSplit;
  bitRateHigh_ = rate <= kMaxLowBitRate ? 0 : rate / kBitRateSplit;
  vbvSizeLow_ = vbv <= kMaxLowVbvSize ? vbv : vbv % kVbvSplit;
  vbvSizeHigh_ = vbv <= kMaxLowVbvSize ? 0 : vbv >> 24;
  return true;
}

bool HeaderWriter::Configure(VideoBitWriter* writer, const HeaderConfig& config) {
  if (!writer || !ConfigureSizes(config) || !ConfigureAspect(config) || !ConfigureRates(config))
    return false;
  if (config.mpeg2 && (config.intraDcPrecision < 8 || config.intraDcPrecision > 11)) return false;
  // Stored after the checks, so a refused call keeps the earlier writer and settings, though the
  // split fields may have changed.
  bitWriter_ = writer;
  settings_ = config;
  if (!config.mpeg2) {
    settings_.intraDcPrecision = 8;
    settings_.intraVlcFormat = false;
  }
  // Main profile at Main level gives 4 * 16 + 8 = 0x48; the 4:2:2 profile sets the top bit
  // instead, giving 0x85 for level 5.
  profileAndLevel_ = config.profile != 0 ? config.profile * 16 + config.level : 0x80 + config.level;
  chromaFormat_ = config.chromaCode == 2 ? 1 : 2;
  gopBase_ = 0;
  closedGop_ = true;
  pictureHeaderCount_ = 0;
  return true;
}

void HeaderWriter::PutStartCode(std::uint32_t code) {
  bitWriter_->AlignToByte();
  bitWriter_->PutBits(code, 32);
}

bool HeaderWriter::WriteSequenceHeaders() {
  const int rateCode = FrameRateCode(settings_.pictureRate);
  if (!bitWriter_ || rateCode == 0) return false;
  VideoBitWriter& w = *bitWriter_;
  PutStartCode(0x000001B3);
  w.PutBits(static_cast<std::uint32_t>(horizontalSize_), 12);
  w.PutBits(static_cast<std::uint32_t>(verticalSize_), 12);
  w.PutBits(static_cast<std::uint32_t>(aspectRatioInformation_), 4);
  w.PutBits(static_cast<std::uint32_t>(rateCode), 4);
  w.PutBits(static_cast<std::uint32_t>(bitRateLow_ / 400), 18);
  // A marker bit keeps long zero runs from imitating a start code.
  w.PutBit(1);
  w.PutBits(static_cast<std::uint32_t>(vbvSizeLow_ / 16384), 10);
  w.PutBit(settings_.constrainedParameters);
  w.PutBit(0);  // load_intra_quantiser_matrix: the default one
  w.PutBit(settings_.loadNonIntraMatrix);
  // The matrix travels in zigzag order, not in row order.
  if (settings_.loadNonIntraMatrix)
    for (std::uint8_t position : kZigzagScan) w.PutBits(kNonIntraMatrix[position], 8);
  // The extension must follow at once: it is what marks the stream as MPEG-2, and it holds the
  // high parts of the split values.
  if (settings_.mpeg2) WriteSequenceExtension();
  return !w.Overflowed();
}

void HeaderWriter::WriteSequenceExtension() {
  VideoBitWriter& w = *bitWriter_;
  PutStartCode(0x000001B5);
  w.PutBits(1, 4);
  w.PutBits(static_cast<std::uint32_t>(profileAndLevel_), 8);
  w.PutBit(settings_.progressiveSequence);
  w.PutBits(static_cast<std::uint32_t>(chromaFormat_), 2);
  w.PutBits(static_cast<std::uint32_t>(horizontalSizeExtension_), 2);
  w.PutBits(static_cast<std::uint32_t>(verticalSizeExtension_), 2);
  w.PutBits(static_cast<std::uint32_t>(bitRateHigh_), 12);
  w.PutBit(1);
  w.PutBits(static_cast<std::uint32_t>(vbvSizeHigh_), 8);
  w.PutBit(settings_.lowDelay);
  w.PutBits(0, 2);  // frame_rate_extension_n
  w.PutBits(0, 5);  // frame_rate_extension_d
}

bool HeaderWriter::WriteGopHeader() {
  const int r = TimeCodeRate(settings_.pictureRate);
  if (!bitWriter_ || r == 0) return false;
  VideoBitWriter& w = *bitWriter_;
  // The pictures written so far become both time code and base: at 25 Hz, 1510 pictures read
  // 0:01:00 and 10.
  gopBase_ = pictureHeaderCount_;
  const auto base = static_cast<std::uint32_t>(gopBase_);
  const auto rate = static_cast<std::uint32_t>(r);
  PutStartCode(0x000001B8);
  w.PutBit(0);  // drop_frame_flag
  w.PutBits(base / (rate * 3600) % 24, 5);
  w.PutBits(base / (rate * 60) % 60, 6);
  w.PutBit(1);
  w.PutBits(base / rate % 60, 6);
  w.PutBits(base % rate, 6);
  w.PutBit(closedGop_);
  w.PutBit(0);  // broken_link
  if (w.Overflowed()) return false;
  // Cleared after a success, so a header that overflowed leaves the flag set and later groups are
  // marked open.
  closedGop_ = false;
  return true;
}

bool HeaderWriter::WritePictureHeader(int vbvDelay, int displayNumber, int pictureCodingType,
                                      const int fCodes[4]) {
  if (!bitWriter_ || pictureCodingType < 1 || pictureCodingType > 3) return false;
  VideoBitWriter& w = *bitWriter_;
  // MPEG-2 puts the fixed value 7 here and the real f_codes in the picture coding extension.
  const int forwardFCode = settings_.mpeg2 ? 7 : fCodes[0];
  const int backwardFCode = settings_.mpeg2 ? 7 : fCodes[2];
  PutStartCode(0x00000100);
  // Temporal reference within the group: display number 14 over base 12 gives 2, and the mask
  // wraps at 1024.
  w.PutBits(static_cast<std::uint32_t>(displayNumber - gopBase_) & 0x3FF, 10);
  w.PutBits(static_cast<std::uint32_t>(pictureCodingType), 3);
  w.PutBits(static_cast<std::uint32_t>(vbvDelay) & 0xFFFF, 16);
  if (pictureCodingType >= 2) {
    w.PutBit(0);  // full_pel_forward_vector
    w.PutBits(static_cast<std::uint32_t>(forwardFCode), 3);
  }
  if (pictureCodingType == 3) {
    w.PutBit(0);  // full_pel_backward_vector
    w.PutBits(static_cast<std::uint32_t>(backwardFCode), 3);
  }
  w.PutBit(0);  // extra_bit_picture
  if (settings_.mpeg2) WritePictureCodingExtension(pictureCodingType, fCodes);
  ++pictureHeaderCount_;
  return !w.Overflowed();
}

void HeaderWriter::WritePictureCodingExtension(int pictureCodingType, const int fCodes[4]) {
  VideoBitWriter& w = *bitWriter_;
  int codes[4] = {15, 15, 15, 15};
  if (pictureCodingType >= 2) {
    codes[0] = fCodes[0];
    codes[1] = fCodes[1];
  }
  if (pictureCodingType == 3) {
    codes[2] = fCodes[2];
    codes[3] = fCodes[3];
  }
  PutStartCode(0x000001B5);
  w.PutBits(8, 4);
  for (int code : codes) w.PutBits(static_cast<std::uint32_t>(code), 4);
  w.PutBits(static_cast<std::uint32_t>(settings_.intraDcPrecision - 8), 2);
  w.PutBits(static_cast<std::uint32_t>(settings_.pictureStructure), 2);
  w.PutBit(settings_.topFieldFirst);
  w.PutBit(settings_.framePredFrameDct);
  w.PutBit(settings_.concealmentMotionVectors);
  w.PutBit(settings_.qScaleType);
  w.PutBit(settings_.intraVlcFormat);
  w.PutBit(0);                                                 // alternate_scan
  w.PutBit(0);                                                 // repeat_first_field
  // For 4:2:0 this must repeat progressive_frame; for 4:2:2 it must be 0.
  w.PutBit(chromaFormat_ == 1 && settings_.progressiveFrame);  // chroma_420_type
  w.PutBit(settings_.progressiveFrame);
  w.PutBit(0);  // composite_display_flag
}

bool HeaderWriter::WriteStuffing(int bytes) {
  if (!bitWriter_) return false;
  // Decoders skip zero bytes ahead of a start code, so stuffing belongs between one picture's data
  // and the next header.
  bitWriter_->PutZeroBytes(bytes);
  return !bitWriter_->Overflowed();
}

bool HeaderWriter::WriteSequenceEnd() {
  if (!bitWriter_) return false;
  PutStartCode(0x000001B7);
  return !bitWriter_->Overflowed();
}

}  // namespace venc
