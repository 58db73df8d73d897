/*
 * Delivers pictures from a Y4M file or a headerless raw file behind one interface. Open settles
 * format, size and rate, from the header or from the options, and applies the same limits to both.
 * Next then either fills the own buffer or points into the mapped file, and TakePicture hands out
 * the result. It has to be called before the following Next.
 */
#include "frame_source.h"

#include "media_files/input_file.h"

namespace kr4venc {

bool FrameSource::OpenY4m(const std::string& path, std::string& message) {
  y4m = std::make_unique<media::Y4mReader>();
  if (!y4m->MapFile(path, message)) return false;
  const media::Y4mHeader& h = y4m->Header();
  if (h.chroma == media::Chroma::k444) {
    message = path + ": 4:4:4 input is not taken (4:2:0 or 4:2:2 only)";
    return false;
  }
  format = h.chroma == media::Chroma::k420 ? RawFormat::Yuv420p : RawFormat::Yuv422p;
  interlace = h.interlace;
  width = h.width;
  height = h.height;
  fps = h.Rate();
  return true;
}

bool FrameSource::Open(const Options& options, std::string& message) {
  if (options.raw == RawFormat::None) {
    if (!OpenY4m(options.input, message)) return false;
  } else {
    raw = media::OpenInput(options.input, message);
    if (raw == nullptr) return false;
    format = options.raw;
    width = options.rawWidth;
    height = options.rawHeight;
    fps = options.rawFps;
  }
  if (width < 16 || height < 16 || width > 4096 || height > 4096 || width % 2 != 0 ||
      height % 2 != 0 || fps <= 0 || fps > 60) {
    message = "unsupported picture size or rate in " + options.input;
    return false;
  }
  // Even sizes: 4:2:0 chroma planes are exactly half the luma plane each way.
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // A mapped file is read in place and needs no buffer. Otherwise one picture of 352x288 takes
  // 152064 bytes in 4:2:0 and 202752 in 4:2:2.
  if (y4m == nullptr || !y4m->Mapped())
    picture.resize(format == RawFormat::Yuv420p ? luma + luma / 2 : 2 * luma);
  return true;
}

FrameSource::Read FrameSource::NextRaw() {
  raw->read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  const auto got = static_cast<std::size_t>(raw->gcount());
  if (got == picture.size()) return Read::Picture;
  // Nothing read means the file ended on a picture boundary; a partial picture also ends the
  // input, but with a warning. `read` has not counted it yet, hence the + 1.
  if (got != 0) {
    warning = "picture " + std::to_string(read + 1) + " cut short: " + std::to_string(got) +
              " of " + std::to_string(picture.size()) + " bytes";
  }
  return Read::End;
}

FrameSource::Read FrameSource::Next(std::string& message) {
  Read result = Read::Picture;
  if (y4m == nullptr) {
    result = NextRaw();
  } else {
    const auto got =
        y4m->Mapped() ? y4m->NextInPlace(inPlace, message) : y4m->Next(picture.data(), message);
    switch (got) {
      case media::Y4mReader::Result::kPicture:
        break;
      case media::Y4mReader::Result::kEnd:
        result = Read::End;
        break;
      case media::Y4mReader::Result::kCutShort:
        warning = message;
        result = Read::End;
        break;
      case media::Y4mReader::Result::kBad:
        return Read::Error;
    }
    // Only the end triggers this check on the last mapped picture. Uncounting it makes the warning
    // name it: after 5 pictures `read` drops to 4 and the text says picture 5.
    if (result == Read::End && inPlace != nullptr && !y4m->StillMapped(inPlace)) {
      lost = true;  // the picture taken last was cut off with the file
      --read;
      warning = "picture " + std::to_string(read + 1) + " cut short: the file was cut while read";
    }
  }
  if (result == Read::Picture) ++read;
  return result;
}

}  // namespace kr4venc
