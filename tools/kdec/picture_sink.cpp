/*
 * Derives the output format from the stream's headers and first picture, then writes decoded
 * pictures in that format. A sink from MakeSink gets the format in Begin, which builds the buffer
 * or converter that Write relies on, so Begin has to come first. The Y4M and raw sinks repack the
 * decoder's planes into a tight frame, while the RGB sink and the scaler go through the colour
 * converter. Each Write gets the picture's own layout, because row padding may differ from one
 * picture to the next.
 */
#include "picture_sink.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

#include "kalemdec/converter/color_converter.h"
#include "media_files/output_file.h"
#include "media_files/y4m.h"

namespace kdec {
namespace {

// Picture rates of frame_rate_code 1 to 8.
constexpr int kRates[9][2] = {{25, 1}, {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                              {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// Display aspect ratios of aspect_ratio_information 2 to 4 in MPEG-2.
constexpr int kDisplayAspects[3][2] = {{4, 3}, {16, 9}, {221, 100}};

// Pixel height to width of aspect_ratio_information 1 to 14 in MPEG-1, in ten-thousandths.
constexpr int kPelAspects[15] = {0,    10000, 6735,  7031,  7615,  8055,  8437, 8935,
                                 9157, 9815,  10255, 10695, 10950, 11575, 12015};

// The fraction nearest to numerator / denominator whose terms stay within `limit`.
std::pair<int, int> Nearest(int64_t numerator, int64_t denominator, int64_t limit) {
  // Expands the ratio as a continued fraction and keeps the last convergent that fits. For 10000 /
  // 6735 and a limit of 255 the quotients 1, 2, 15, 1 give 1/1, 3/2, 46/31 and 49/33; the next,
  // 12, would give 634 as numerator, so 49:33 is returned. A zero denominator would give 1:0,
  // which is why PixelAspect turns that case away itself.
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // the last two convergents
  while (denominator != 0) {
    const int64_t a = numerator / denominator;
    const int64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
    if (p2 > limit || q2 > limit) break;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    numerator -= a * denominator;
    std::swap(numerator, denominator);
  }
  return {static_cast<int>(p1), static_cast<int>(q1)};
}

// The pixel aspect of aspect_ratio_information `code`: in MPEG-2 the display aspect over the
// display size (the sequence display extension's, else the coded one); in MPEG-1 the pel aspect's
// inverse. 0:0 for a forbidden or reserved code.
std::pair<int, int> PixelAspect(uint32_t code, const kalem::SequenceHeaderInfo& header,
                                const kalem::SequenceDisplayInfo& display) {
  if (header.streamKind != 2) {
    if (code == 0 || code >= 15) return {0, 0};
    // The table holds height over width, and the result is width over height, so the entry goes in
    // as the denominator. Codes 1 to 14 have nonzero entries.
    return Nearest(10000, kPelAspects[code], 255);
  }
  if (code == 1) return {1, 1};
  if (code < 2 || code > 4) return {0, 0};
  // Both display sizes must be present; with one of them zero the coded size is used for both.
  const bool shown = display.displayHorizontalSize != 0 && display.displayVerticalSize != 0;
  const int64_t width = shown ? display.displayHorizontalSize : header.horizontalSize;
  const int64_t height = shown ? display.displayVerticalSize : header.verticalSize;
  // Pixel aspect is display aspect times height over width. For code 2 at 720x576 that is 4 * 576
  // = 2304 over 3 * 720 = 2160, and dividing by 144 gives 16:15. Nearest leaves such a reduced
  // fraction as it is unless a term exceeds 65535.
  const int64_t numerator = kDisplayAspects[code - 2][0] * height;
  const int64_t denominator = kDisplayAspects[code - 2][1] * width;
  if (denominator == 0) return {0, 0};
  const int64_t divisor = std::gcd(numerator, denominator);
  return Nearest(numerator / divisor, denominator / divisor, 65535);
}

// Progressive for a progressive sequence or picture, else by the first field shown.
media::Interlace ScanOf(const kalem::SequenceHeaderInfo& header,
                        const kalem::SequenceExtensionInfo& extension,
                        const kalem::PictureDescriptor& picture) {
  if (header.streamKind != 2 || extension.progressiveSequence != 0 || picture.progressiveFrame)
    return media::Interlace::kProgressive;
  return picture.fieldFlag != 0 ? media::Interlace::kTopFieldFirst
                                : media::Interlace::kBottomFieldFirst;
}

// The planes of a decoded picture in Y, Cb, Cr order (the decoder keeps Y, Cr, Cb), one
// after another: each chroma plane holds half the bytes of each luma row (padding included)
// and height / 2 (4:2:0) or height rows; the columns of a row hold the picture's chroma
// samples, rounded up, where the padding makes room for the last one.
struct Planes {
  const uint8_t* start[3];
  int width[3], stride[3], rows[3];
};

// The converter's code of the decoder's planar layout (Y, then V, then U).
uint32_t PlanarCode(const PictureFormat& f) {
  return f.chroma422 ? kalem::CF_YUV422P : kalem::CF_YV12;
}

// The picture through the converter; null when it fails.
const kalem::PictureDescriptor* Converted(kalem::IColorConverter& converter,
                                          const kalem::PictureDescriptor& picture) {
  kalem::PictureDescriptor* converted = nullptr;
  uint32_t consumed = 0, last = 0;
  uint64_t sequence = 0;
  // Both calls return 0 on success, and the result is fetched only once the conversion has
  // succeeded.
  if (converter.Convert(&picture, &consumed, 0) != 0 ||
      converter.GetConverted(&converted, &sequence, &last) != 0)
    return nullptr;
  return converted;
}

// Halving the stride rounds down, so an odd width needs padding to keep its last chroma column.
// Width 7 without padding has a chroma stride of 3 and yields 3 of the 4 columns; with padding 2
// the stride is 9, the chroma stride 4, and all 4 are there. An odd height in 4:2:0 likewise loses
// its last chroma row.
Planes PlanesOf(const kalem::PictureDescriptor& picture, const PictureFormat& f) {
  const int stride = f.width + f.padding, chromaStride = stride / 2;
  const int rows = f.chroma422 ? f.height : f.height / 2;
  const int chromaWidth = std::min((f.width + 1) / 2, chromaStride);
  const size_t luma = static_cast<size_t>(stride) * f.height;
  const uint8_t* base = picture.outputBase;
  const uint8_t* cr = base + luma;
  // Cb lies one whole chroma plane after Cr in memory, yet comes second here to match the output
  // order.
  return {{base, cr + static_cast<size_t>(chromaStride) * rows, cr},
          {f.width, chromaWidth, chromaWidth},
          {stride, chromaStride, chromaStride},
          {f.height, rows, rows}};
}

// The planes packed as Y4M and raw planar outputs hold them: chroma rounded up, its missing
// last column and row repeating the ones before; a plane the decoder has none of is neutral.
class PlanarFrame {
 public:
  // The buffer is sized once for the output format. Every Pack reuses it, so a returned frame is
  // valid until the next call.
  explicit PlanarFrame(const PictureFormat& format) {
    geometry_.width = format.width;
    geometry_.height = format.height;
    geometry_.chroma = format.chroma422 ? media::Chroma::k422 : media::Chroma::k420;
    frame_.resize(geometry_.PictureBytes());
  }
  // Output sizes come from the format given at construction and source sizes from `layout`. The
  // two must agree in size and chroma format, or the copy would not fit the rows; padding is free
  // to differ.
  const std::vector<uint8_t>& Pack(const kalem::PictureDescriptor& picture,
                                   const PictureFormat& layout) {
    const Planes p = PlanesOf(picture, layout);
    uint8_t* out = frame_.data();
    for (int i = 0; i < 3; ++i) {
      const int width = i == 0 ? geometry_.width : geometry_.ChromaWidth();
      const int rows = i == 0 ? geometry_.height : geometry_.ChromaHeight();
      for (int r = 0; r < rows; ++r, out += width) {
        // Happens for chroma when the stride is 1, which halves to 0, or when a 4:2:0 picture is
        // one row high. There is no sample to repeat then, and 128 stands for no colour.
        if (p.width[i] == 0 || p.rows[i] == 0) {
          std::fill(out, out + width, uint8_t{128});
          continue;
        }
        // Rows past the source's last one read that last row again: with height 5 in 4:2:0 the
        // source has 2 chroma rows, and output row 2 repeats row 1.
        const uint8_t* row =
            p.start[i] + static_cast<size_t>(std::min(r, p.rows[i] - 1)) * p.stride[i];
        std::copy(row, row + p.width[i], out);
        // Fills the column the source lacks with the row's last sample; when the widths are equal
        // the range is empty.
        std::fill(out + p.width[i], out + width, row[p.width[i] - 1]);
      }
    }
    return frame_;
  }

 private:
  media::Y4mHeader geometry_;
  std::vector<uint8_t> frame_;
};

// The file's header is settled in Begin. Later layouts affect just how the planes are read, not
// the rate, aspect or scan the file states.
class Y4mSink final : public PictureSink {
 public:
  explicit Y4mSink(std::string path) : path_(std::move(path)) {}
  bool Begin(const PictureFormat& format, std::string& error) override {
    header_.width = format.width;
    header_.height = format.height;
    header_.rateNumerator = format.rateNumerator;
    header_.rateDenominator = format.rateDenominator;
    header_.chroma = format.chroma422 ? media::Chroma::k422 : media::Chroma::k420;
    header_.aspectNumerator = format.aspectNumerator;
    header_.aspectDenominator = format.aspectDenominator;
    header_.interlace = format.interlace;
    frame_ = std::make_unique<PlanarFrame>(format);
    return writer_.Open(path_, header_, error);
  }
  bool Write(const kalem::PictureDescriptor& picture, const PictureFormat& layout,
             std::string& error) override {
    return writer_.Write(frame_->Pack(picture, layout).data(), error);
  }
  bool Close(std::string& error) override { return writer_.Close(error); }

 private:
  std::string path_;
  media::Y4mHeader header_;
  std::unique_ptr<PlanarFrame> frame_;
  media::Y4mWriter writer_;
};

// Raw planes as a raw reader of the format takes them: yuv420p (or yuv422p), chroma rounded up.
class RawSink final : public PictureSink {
 public:
  explicit RawSink(std::string path) : path_(std::move(path)) {}
  bool Begin(const PictureFormat& format, std::string& error) override {
    frame_ = std::make_unique<PlanarFrame>(format);
    return file_.Open(path_, error);
  }
  bool Write(const kalem::PictureDescriptor& picture, const PictureFormat& layout,
             std::string& error) override {
    // Nothing but plane bytes goes into the file, so a reader has to be told the size, the rate
    // and the chroma format.
    const std::vector<uint8_t>& frame = frame_->Pack(picture, layout);
    return file_.Write(frame.data(), frame.size(), error);
  }
  // Closing counts as success when no file is open, such as when Begin failed before opening it.
  bool Close(std::string& error) override { return !file_.IsOpen() || file_.Close(error); }

 private:
  std::string path_;
  std::unique_ptr<PlanarFrame> frame_;
  media::OutputFile file_;
};

// BGRX rows, top row first, through the colour converter.
class RgbSink final : public PictureSink {
 public:
  explicit RgbSink(std::string path) : path_(std::move(path)) {}
  // The converter made in Begin is owned here and outlasts Close.
  ~RgbSink() override { kalem::DestroyColorConverter(&converter_); }
  bool Begin(const PictureFormat& format, std::string& error) override {
    if (!kalem::CreateColorConverter(&converter_)) {
      error = "no memory for the colour converter";
      return false;
    }
    // The size is asked for after both formats are set, and Write later passes that many bytes to
    // the file for each picture. The file is opened last, so a refused format leaves the output
    // path untouched.
    if (!SetSource(format) ||
        converter_->SetDestinationFormat(kalem::CF_RGB32, format.width, format.height, 0, 0, 0) !=
            0 ||
        converter_->GetDestinationSize(&size_) != 0) {
      error = "the colour converter refuses " + format.SizeText() + " pictures";
      return false;
    }
    return file_.Open(path_, error);
  }
  bool Write(const kalem::PictureDescriptor& picture, const PictureFormat& layout,
             std::string& error) override {
    // The size matches the output's by contract, but padding can change, for instance from 2 for a
    // decoded picture to 0 for a scaled one. The converter must then be told the new row layout
    // before it reads the picture.
    if (layout.padding != padding_ && !SetSource(layout)) {
      error = "the colour converter refuses " + layout.SizeText() + " pictures";
      return false;
    }
    const kalem::PictureDescriptor* converted = Converted(*converter_, picture);
    if (converted == nullptr) {
      error = "a picture failed to convert";
      return false;
    }
    return file_.Write(converted->outputBase, size_, error);
  }
  bool Close(std::string& error) override { return !file_.IsOpen() || file_.Close(error); }

 private:
  // Records the padding it declares, which Write compares with that of the next picture.
  bool SetSource(const PictureFormat& layout) {
    padding_ = layout.padding;
    return converter_->SetSourceFormat(PlanarCode(layout), layout.width, layout.height, 0,
                                       static_cast<uint32_t>(layout.padding), 0) == 0;
  }

  std::string path_;
  int padding_ = 0;
  kalem::IColorConverter* converter_ = nullptr;
  uint32_t size_ = 0;
  media::OutputFile file_;
};

// Accepts every picture and drops it, so a run can decode without producing output.
class NullSink final : public PictureSink {
 public:
  bool Begin(const PictureFormat&, std::string&) override { return true; }
  bool Write(const kalem::PictureDescriptor&, const PictureFormat&, std::string&) override {
    return true;
  }
  bool Close(std::string&) override { return true; }
};

}  // namespace

// Has to agree with PlanesOf, so the stride is halved before it is doubled. A 7x5 picture in 4:2:0
// with padding 2 takes 9 * 5 = 45 luma bytes and 2 * 4 * 2 = 16 chroma bytes, 61 in all.
size_t DecodedBytes(const PictureFormat& f) {
  const size_t stride = static_cast<size_t>(f.width) + f.padding;
  return stride * f.height + 2 * (stride / 2) * (f.chroma422 ? f.height : f.height / 2);
}

// The 12-bit width fills the byte after the start code and the upper half of the next, so 0x10 in
// header[5] is its lowest bit. Width 719 is 0x2CF, whose last digit F has that bit set, giving 2;
// 720 is 0x2D0, giving 0. When no header is found, or it is cut off before that byte, the length
// test fails and the result is 0.
int PaddingFor(const uint8_t* data, size_t size) {
  static constexpr uint8_t kSequenceHeader[] = {0, 0, 1, 0xB3};
  const uint8_t* header =
      std::search(data, data + size, std::begin(kSequenceHeader), std::end(kSequenceHeader));
  // horizontal_size_value's low bit; its extension adds multiples of 4096.
  return header + 6 <= data + size && (header[5] & 0x10) != 0 ? 2 : 0;
}

std::string PictureFormat::AspectText() const {
  // PixelAspect reports an unknown aspect as 0:0, so the numerator is enough to tell.
  if (aspectNumerator == 0) return "unknown";
  return std::to_string(aspectNumerator) + ":" + std::to_string(aspectDenominator);
}

// Padding stays 0 in the result, as the headers say nothing of the decoder's extra line bytes; the
// caller has to supply it.
PictureFormat FormatOf(const kalem::SequenceHeaderInfo& header,
                       const kalem::SequenceExtensionInfo& extension,
                       const kalem::SequenceDisplayInfo& display,
                       const kalem::PictureDescriptor& picture) {
  PictureFormat f;
  std::tie(f.aspectNumerator, f.aspectDenominator) =
      PixelAspect(picture.aspectRatioInformation, header, display);
  f.interlace = ScanOf(header, extension, picture);
  f.width = static_cast<int>(header.horizontalSize);
  f.height = static_cast<int>(header.verticalSize);
  f.chroma422 = header.streamKind == 2 && extension.chromaFormat == 2;
  // Codes above 8 share entry 0 of the table, 25 frames per second, with code 0.
  const uint32_t code = header.frameRateCode <= 8 ? header.frameRateCode : 0;
  f.rateNumerator = kRates[code][0];
  f.rateDenominator = kRates[code][1];
  // The extension scales the rate by (N + 1) / (D + 1), and the fraction is not reduced:
  // 30000/1001 with N = 0 and D = 1 becomes 30000/2002.
  if (header.streamKind == 2) {
    f.rateNumerator *= static_cast<int>(extension.frameRateExtensionN + 1);
    f.rateDenominator *= static_cast<int>(extension.frameRateExtensionD + 1);
  }
  return f;
}

PictureScaler::~PictureScaler() { kalem::DestroyColorConverter(&converter_); }

const kalem::PictureDescriptor* PictureScaler::Scale(const kalem::PictureDescriptor& picture,
                                                     const PictureFormat& from,
                                                     const PictureFormat& to, std::string& error) {
  // The converter is kept while both sizes and chroma formats stay the same, so a run of equal
  // pictures pays for one setup.
  if (!converter_ || !from.SameSize(from_) || !to.SameSize(to_)) {
    kalem::DestroyColorConverter(&converter_);
    // Cleared before the attempt and set again only after it succeeds. A half-configured converter
    // thus does not match the next picture, and the next call starts afresh.
    from_ = to_ = PictureFormat{};
    if (!kalem::CreateColorConverter(&converter_) ||
        converter_->SetSourceFormat(PlanarCode(from), from.width, from.height, 0,
                                    static_cast<uint32_t>(from.padding), 0) != 0 ||
        converter_->SetDestinationFormat(PlanarCode(to), to.width, to.height, 0, 0, 0) != 0) {
      error =
          "the colour converter cannot scale " + from.SizeText() + " pictures to " + to.SizeText();
      return nullptr;
    }
    from_ = from;
    to_ = to;
  }
  const kalem::PictureDescriptor* converted = Converted(*converter_, picture);
  if (converted == nullptr) {
    error = "a picture failed to scale";
    return nullptr;
  }
  // Copies the whole descriptor first so that flags such as the field order survive scaling, then
  // points it at the converter's pixels. Those belong to the converter, which a later call may
  // rebuild.
  scaled_ = picture;
  scaled_.outputBase = converted->outputBase;
  scaled_.allocationSize = converted->allocationSize;
  return &scaled_;
}

// Opens nothing yet: the path is kept until Begin. Null, like any value without a case, gets the
// sink that ignores the path.
std::unique_ptr<PictureSink> MakeSink(OutputFormat format, const std::string& path) {
  switch (format) {
    case OutputFormat::Y4m:
      return std::make_unique<Y4mSink>(path);
    case OutputFormat::I420:
      return std::make_unique<RawSink>(path);
    case OutputFormat::Rgb32:
      return std::make_unique<RgbSink>(path);
    default:
      return std::make_unique<NullSink>();
  }
}

}  // namespace kdec
