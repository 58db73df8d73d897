#include "picture_sink.h"

#include <vector>

#include "kalemdec/converter/color_converter.h"
#include "media_files/output_file.h"
#include "media_files/y4m.h"

namespace kdec {
namespace {

// Picture rates of frame_rate_code 1 to 8.
constexpr int kRates[9][2] = {{25, 1}, {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                              {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};

// The planes of a decoded picture in Y, Cb, Cr order (the decoder keeps Y, Cr, Cb): start
// and length of each.
struct Planes {
  const uint8_t* start[3];
  size_t length[3];
};

Planes PlanesOf(const kalem::PictureDescriptor& picture, const PictureFormat& f) {
  const size_t luma = static_cast<size_t>(f.width) * f.height;
  const size_t chroma = f.chroma422 ? luma / 2 : luma / 4;
  const uint8_t* base = picture.outputBase;
  return {{base, base + luma + chroma, base + luma}, {luma, chroma, chroma}};
}

class Y4mSink final : public PictureSink {
 public:
  explicit Y4mSink(std::string path) : path_(std::move(path)) {}
  bool Begin(const PictureFormat& format, std::string& error) override {
    format_ = format;
    media::Y4mHeader header;
    header.width = format.width;
    header.height = format.height;
    header.rateNumerator = format.rateNumerator;
    header.rateDenominator = format.rateDenominator;
    header.chroma = format.chroma422 ? media::Chroma::k422 : media::Chroma::k420;
    return writer_.Open(path_, header, error);
  }
  bool Write(const kalem::PictureDescriptor& picture, std::string& error) override {
    const Planes p = PlanesOf(picture, format_);
    frame_.clear();  // keeps its room: no allocation per picture
    for (int i = 0; i < 3; ++i) frame_.insert(frame_.end(), p.start[i], p.start[i] + p.length[i]);
    return writer_.Write(frame_.data(), error);
  }
  bool Close(std::string& error) override { return writer_.Close(error); }

 private:
  std::string path_;
  PictureFormat format_;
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
      if (!file_.Write(p.start[i], p.length[i], error)) return false;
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
    const uint32_t source = format.chroma422 ? kalem::CF_YUV422P : kalem::CF_YV12;
    if (!kalem::CreateColorConverter(&converter_)) {
      error = "no memory for the colour converter";
      return false;
    }
    if (converter_->SetSourceFormat(source, format.width, format.height, 0, 0, 0) != 0 ||
        converter_->SetDestinationFormat(kalem::CF_RGB32, format.width, format.height, 0, 0, 0) !=
            0 ||
        converter_->GetDestinationSize(&size_) != 0) {
      error = "the colour converter refuses " + std::to_string(format.width) + "x" +
              std::to_string(format.height) + " pictures";
      return false;
    }
    return file_.Open(path_, error);
  }
  bool Write(const kalem::PictureDescriptor& picture, std::string& error) override {
    kalem::PictureDescriptor* converted = nullptr;
    uint32_t consumed = 0, last = 0;
    uint64_t sequence = 0;
    if (converter_->Convert(&picture, &consumed, 0) != 0 ||
        converter_->GetConverted(&converted, &sequence, &last) != 0) {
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
