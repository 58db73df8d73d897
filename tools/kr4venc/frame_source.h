#pragma once

#include "options.h"

#include "media_files/y4m.h"

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace kr4venc {

// Pictures of a Y4M file or a raw file, one at a time.
class FrameSource {
 public:
  enum class Read { Picture, End, Error };

  // False with a message when the file cannot be read or its header is not understood.
  bool Open(const Options& options, std::string& message);
  // Reads the next picture. A last picture cut short ends the input with a warning;
  // a damaged file gives Error with the reason.
  Read Next(std::string& message);

  int Width() const { return width; }
  int Height() const { return height; }
  double Fps() const { return fps; }
  bool Is422() const { return format != RawFormat::Yuv420p; }
  bool IsBoardLayout() const { return format == RawFormat::Board422; }
  // The Y4M interlacing tag; unknown for raw input.
  media::Interlace Interlace() const { return interlace; }
  long long PicturesRead() const { return read; }
  // Why the input ended early, empty when it ended cleanly.
  const std::string& Warning() const { return warning; }
  // The picture taken last lay where another program has cut the mapped file since: not to be used.
  bool Lost() const { return lost; }
  // The picture just read (planar Y, Cb, Cr with rows packed, or the board layout), kept
  // while `storage` is: where it lies in a mapped file, or else swapped into `storage`, whose
  // room is read into next. No copy per picture either way.
  const std::uint8_t* TakePicture(std::vector<std::uint8_t>& storage) {
    if (inPlace != nullptr) return inPlace;
    storage.swap(picture);
    picture.resize(storage.size());
    return storage.data();
  }

 private:
  bool OpenY4m(const std::string& path, std::string& message);
  Read NextRaw();

  std::unique_ptr<std::istream> raw;
  std::unique_ptr<media::Y4mReader> y4m;
  RawFormat format = RawFormat::Yuv420p;
  media::Interlace interlace = media::Interlace::kUnknown;
  int width = 0, height = 0;
  double fps = 25.0;
  long long read = 0;
  std::string warning;
  std::vector<std::uint8_t> picture;
  const std::uint8_t* inPlace = nullptr;  // the picture in a mapped file
  bool lost = false;
};

}  // namespace kr4venc
