// Where kdec's pictures go: a Y4M file, raw planes, RGB32 through the colour converter, or
// nowhere.
#pragma once

#include <memory>
#include <string>

#include "kalemdec/decoder/mpeg_video_decoder.h"
#include "options.h"

namespace kdec {

// The size and rate of the pictures, from the sequence headers.
struct PictureFormat {
  int width = 0, height = 0;
  bool chroma422 = false;
  int rateNumerator = 25, rateDenominator = 1;
  bool SameSize(const PictureFormat& o) const {
    return width == o.width && height == o.height && chroma422 == o.chroma422;
  }
};

// The bytes of a decoded picture of the format.
size_t DecodedBytes(const PictureFormat& format);

PictureFormat FormatOf(const kalem::SequenceHeaderInfo& header,
                       const kalem::SequenceExtensionInfo& extension);

class PictureSink {
 public:
  virtual ~PictureSink() = default;
  // Called once, before the first picture.
  virtual bool Begin(const PictureFormat& format, std::string& error) = 0;
  virtual bool Write(const kalem::PictureDescriptor& picture, std::string& error) = 0;
  virtual bool Close(std::string& error) = 0;
};

std::unique_ptr<PictureSink> MakeSink(OutputFormat format, const std::string& path);

}  // namespace kdec
