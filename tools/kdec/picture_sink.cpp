#include "picture_sink.h"

#include <algorithm>
#include <vector>

#include "kalemdec/converter/color_converter.h"
#include "media_files/output_file.h"
#include "media_files/y4m.h"

namespace kdec {
namespace {

// Picture rates of frame_rate_code 1 to 8.
constexpr int kRates[9][2] = {{25, 1}, {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                              {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// The planes of a decoded picture in Y, Cb, Cr order (the decoder keeps Y, Cr, Cb): each
// chroma plane sits in a slot of a quarter (4:2:0) or a half (4:2:2) of the luma bytes and
// holds width / 2 columns and height / 2 (or height) rows; an odd last column or row of
// chroma is not handed out.
struct Planes {
  const uint8_t* start[3];
  int width[3], rows[3];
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
  if (converter.Convert(&picture, &consumed, 0) != 0 ||
      converter.GetConverted(&converted, &sequence, &last) != 0)
    return nullptr;
  return converted;
}

Planes PlanesOf(const kalem::PictureDescriptor& picture, const PictureFormat& f) {
  const size_t luma = static_cast<size_t>(f.width) * f.height;
  const size_t slot = f.chroma422 ? luma / 2 : luma / 4;
  const int cw = f.width / 2, ch = f.chroma422 ? f.height : f.height / 2;
  const uint8_t* base = picture.outputBase;
  return {{base, base + luma + slot, base + luma}, {f.width, cw, cw}, {f.height, ch, ch}};
}

class Y4mSink final : public PictureSink {
 public:
  explicit Y4mSink(std::string path) : path_(std::move(path)) {}
  bool Begin(const PictureFormat& format, std::string& error) override {
    format_ = format;
    header_.width = format.width;
    header_.height = format.height;
    header_.rateNumerator = format.rateNumerator;
    header_.rateDenominator = format.rateDenominator;
    header_.chroma = format.chroma422 ? media::Chroma::k422 : media::Chroma::k420;
    frame_.resize(header_.PictureBytes());
    return writer_.Open(path_, header_, error);
  }
  bool Write(const kalem::PictureDescriptor& picture, std::string& error) override {
    const Planes p = PlanesOf(picture, format_);
    uint8_t* out = frame_.data();
    for (int i = 0; i < 3; ++i) {
      const int width = i == 0 ? header_.width : header_.ChromaWidth();
      const int rows = i == 0 ? header_.height : header_.ChromaHeight();
      out = Widen(p.start[i], p.width[i], p.rows[i], out, width, rows);
    }
    return writer_.Write(frame_.data(), error);
  }
  bool Close(std::string& error) override { return writer_.Close(error); }

 private:
  // A plane into the Y4M plane of width x rows, whose chroma rounds up: the missing last
  // column and row repeat the ones before; a plane the decoder has none of is neutral.
  static uint8_t* Widen(const uint8_t* in, int inWidth, int inRows, uint8_t* out, int width,
                        int rows) {
    for (int r = 0; r < rows; ++r, out += width) {
      if (inWidth == 0 || inRows == 0) {
        std::fill(out, out + width, uint8_t{128});
        continue;
      }
      const uint8_t* row = in + static_cast<size_t>(std::min(r, inRows - 1)) * inWidth;
      std::copy(row, row + inWidth, out);
      std::fill(out + inWidth, out + width, row[inWidth - 1]);
    }
    return out;
  }

  std::string path_;
  PictureFormat format_;
  media::Y4mHeader header_;
  std::vector<uint8_t> frame_;
  media::Y4mWriter writer_;
};

class RawSink final : public PictureSink {
 public:
  explicit RawSink(std::string path) : path_(std::move(path)) {}
  bool Begin(const PictureFormat& format, std::string& error) override {
    format_ = format;
    return file_.Open(path_, error);
  }
  bool Write(const kalem::PictureDescriptor& picture, std::string& error) override {
    const Planes p = PlanesOf(picture, format_);
    for (int i = 0; i < 3; ++i) {
      const size_t bytes = static_cast<size_t>(p.width[i]) * p.rows[i];
      if (!file_.Write(p.start[i], bytes, error)) return false;
    }
    return true;
  }
  bool Close(std::string& error) override { return !file_.IsOpen() || file_.Close(error); }

 private:
  std::string path_;
  PictureFormat format_;
  media::OutputFile file_;
};

// BGRX rows, top row first, through the colour converter.
class RgbSink final : public PictureSink {
 public:
  explicit RgbSink(std::string path) : path_(std::move(path)) {}
  ~RgbSink() override { kalem::DestroyColorConverter(&converter_); }
  bool Begin(const PictureFormat& format, std::string& error) override {
    const uint32_t source = PlanarCode(format);
    if (!kalem::CreateColorConverter(&converter_)) {
      error = "no memory for the colour converter";
      return false;
    }
    if (converter_->SetSourceFormat(source, format.width, format.height, 0, 0, 0) != 0 ||
        converter_->SetDestinationFormat(kalem::CF_RGB32, format.width, format.height, 0, 0, 0) !=
            0 ||
        converter_->GetDestinationSize(&size_) != 0) {
      error = "the colour converter refuses " + format.SizeText() + " pictures";
      return false;
    }
    return file_.Open(path_, error);
  }
  bool Write(const kalem::PictureDescriptor& picture, std::string& error) override {
    const kalem::PictureDescriptor* converted = Converted(*converter_, picture);
    if (converted == nullptr) {
      error = "a picture failed to convert";
      return false;
    }
    return file_.Write(converted->outputBase, size_, error);
  }
  bool Close(std::string& error) override { return !file_.IsOpen() || file_.Close(error); }

 private:
  std::string path_;
  kalem::IColorConverter* converter_ = nullptr;
  uint32_t size_ = 0;
  media::OutputFile file_;
};

class NullSink final : public PictureSink {
 public:
  bool Begin(const PictureFormat&, std::string&) override { return true; }
  bool Write(const kalem::PictureDescriptor&, std::string&) override { return true; }
  bool Close(std::string&) override { return true; }
};

}  // namespace

size_t DecodedBytes(const PictureFormat& f) {
  const size_t luma = static_cast<size_t>(f.width) * f.height;
  return luma + 2 * (f.chroma422 ? luma / 2 : luma / 4);
}

PictureFormat FormatOf(const kalem::SequenceHeaderInfo& header,
                       const kalem::SequenceExtensionInfo& extension) {
  PictureFormat f;
  f.width = static_cast<int>(header.horizontalSize);
  f.height = static_cast<int>(header.verticalSize);
  f.chroma422 = header.streamKind == 2 && extension.chromaFormat == 2;
  const uint32_t code = header.frameRateCode <= 8 ? header.frameRateCode : 0;
  f.rateNumerator = kRates[code][0];
  f.rateDenominator = kRates[code][1];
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
  if (!converter_ || !from.SameSize(from_) || !to.SameSize(to_)) {
    kalem::DestroyColorConverter(&converter_);
    from_ = to_ = PictureFormat{};
    if (!kalem::CreateColorConverter(&converter_) ||
        converter_->SetSourceFormat(PlanarCode(from), from.width, from.height, 0, 0, 0) != 0 ||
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
  scaled_ = picture;
  scaled_.outputBase = converted->outputBase;
  scaled_.allocationSize = converted->allocationSize;
  return &scaled_;
}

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
