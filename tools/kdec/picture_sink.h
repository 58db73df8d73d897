// Where kdec's pictures go: a Y4M file, raw planes, RGB32 through the colour converter, or
// nowhere.
#pragma once

#include <memory>
#include <string>

#include "kalemdec/converter/color_converter.h"
#include "kalemdec/decoder/mpeg_video_decoder.h"
#include "media_files/y4m.h"
#include "options.h"

namespace kdec {

// The size, rate, pixel aspect and scan of the pictures, from the sequence headers and the
// first picture.
struct PictureFormat {
  int width = 0, height = 0;
  bool chroma422 = false;
  // Bytes past the width in each luma row of the picture handed out (the decoder's extra
  // line bytes; 0 for a scaled picture).
  int padding = 0;
  int rateNumerator = 25, rateDenominator = 1;
  int aspectNumerator = 0, aspectDenominator = 0;  // of a pixel; 0:0 unknown
  media::Interlace interlace = media::Interlace::kUnknown;
  bool SameSize(const PictureFormat& o) const {
    return width == o.width && height == o.height && chroma422 == o.chroma422;
  }
  bool SameAspect(const PictureFormat& o) const {
    return aspectNumerator == o.aspectNumerator && aspectDenominator == o.aspectDenominator;
  }
  // "WxH".
  std::string SizeText() const { return std::to_string(width) + "x" + std::to_string(height); }
  // "N:D", "unknown" when not known.
  std::string AspectText() const;
};

// The bytes of a decoded picture of the format.
size_t DecodedBytes(const PictureFormat& format);

// The extra line bytes that make the decoder hand out every chroma column of the stream
// whose bytes begin with `data`: a chroma row holds half the luma row's bytes, so a stream
// of odd width (its first sequence header's) takes two.
int PaddingFor(const uint8_t* data, size_t size);

// The format of `picture`, a picture of the sequence the headers describe.
PictureFormat FormatOf(const kalem::SequenceHeaderInfo& header,
                       const kalem::SequenceExtensionInfo& extension,
                       const kalem::SequenceDisplayInfo& display,
                       const kalem::PictureDescriptor& picture);

class PictureSink {
 public:
  virtual ~PictureSink() = default;
  // Called once, before the first picture.
  virtual bool Begin(const PictureFormat& format, std::string& error) = 0;
  // `layout`: the picture's size and padding, the output's size or scaled to it.
  virtual bool Write(const kalem::PictureDescriptor& picture, const PictureFormat& layout,
                     std::string& error) = 0;
  virtual bool Close(std::string& error) = 0;
};

std::unique_ptr<PictureSink> MakeSink(OutputFormat format, const std::string& path);

// Pictures of another size than the output's, scaled to it by the colour converter, as one
// output holds pictures of one size.
class PictureScaler {
 public:
  ~PictureScaler();
  // The picture, of format `from`, as one of `to`; valid until the next call, null when the
  // converter refuses (`error` then says why).
  const kalem::PictureDescriptor* Scale(const kalem::PictureDescriptor& picture,
                                        const PictureFormat& from, const PictureFormat& to,
                                        std::string& error);

 private:
  kalem::IColorConverter* converter_ = nullptr;
  PictureFormat from_, to_;
  kalem::PictureDescriptor scaled_;
};

}  // namespace kdec
