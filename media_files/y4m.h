// YUV4MPEG2 (Y4M) files: the stream header with its tags, and 8-bit planar
// pictures (4:2:0, 4:2:2, 4:4:4) each behind a FRAME marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "media_files/input_file.h"
#include "media_files/output_file.h"

namespace media {

enum class Chroma { k420, k422, k444 };
// The I tag; kUnknown when absent or '?'.
enum class Interlace { kUnknown, kProgressive, kTopFieldFirst, kBottomFieldFirst, kMixed };

inline constexpr int kY4mMaxDimension = 16384;

struct Y4mHeader {
  int width = 0;
  int height = 0;
  int rateNumerator = 25, rateDenominator = 1;     // F
  int aspectNumerator = 0, aspectDenominator = 0;  // A; 0:0 unknown
  Chroma chroma = Chroma::k420;
  Interlace interlace = Interlace::kUnknown;

  double Rate() const { return static_cast<double>(rateNumerator) / rateDenominator; }
  // Chroma planes round up: a 17x17 4:2:0 picture has 9x9 chroma planes.
  int ChromaWidth() const;
  int ChromaHeight() const;
  std::size_t LumaBytes() const {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
  std::size_t ChromaBytes() const;  // one chroma plane
  std::size_t PictureBytes() const { return LumaBytes() + 2 * ChromaBytes(); }
};

// Parses one header line (without its newline); false with a reason on anything
// that cannot be read as 8-bit pictures of a sane size.
bool ParseY4mHeader(const std::string& line, Y4mHeader& header, std::string& error);
// The header line with its newline; the A and I tags only when known.
std::string FormatY4mHeader(const Y4mHeader& header);

// What every tool says of a clip that ends inside a picture (a cut file): the pictures
// before it are used, and the run goes on to its end with this note on stderr after the
// tool's name and the file: "the pictures end at 0.12 s (picture 4 cut short: 94 of 4608
// bytes)", `reason` being the reader's. A damaged FRAME marker is no cut: the tools refuse it.
std::string PicturesEndNote(double rate, std::int64_t wholePictures, const std::string& reason);

// Reads pictures from a stream (a file, or a buffer through std::istringstream).
class Y4mReader {
 public:
  enum class Result { kPicture, kEnd, kCutShort, kBad };

  bool Open(std::istream& in, std::string& error);
  // Opens a file that the reader then owns.
  bool OpenFile(const std::string& path, std::string& error);
  // As OpenFile, mapping a regular file into memory so that NextInPlace can be used.
  bool MapFile(const std::string& path, std::string& error);
  bool Mapped() const { return mapped_ != nullptr; }

  const Y4mHeader& Header() const { return header_; }
  // Reads the next picture into `picture` (PictureBytes()), or skips it when null.
  // kCutShort and kBad carry the reason in `error`.
  Result Next(std::uint8_t* picture, std::string& error);
  // As Next on a mapped file, pointing `picture` at the picture where it lies in the mapping,
  // which stays while the reader is open: no copy. kBad when the file is not mapped.
  // Each call first takes the file's size again: a file cut by another program meanwhile
  // ends as cut short instead of faulting. The pages before the picture handed out last are
  // given back to the system (still readable), so memory stays flat however long the file.
  Result NextInPlace(const std::uint8_t*& picture, std::string& error);
  // Whether a picture from NextInPlace still lies wholly in the file (not when the file was cut
  // under it since).
  bool StillMapped(const std::uint8_t* picture) const;
  // Where the next FRAME marker starts, and back to such a place.
  std::streampos Position() const { return position_; }
  bool Seek(std::streampos position);
  std::int64_t PicturesRead() const { return pictures_; }

 private:
  bool OpenOwned(const std::string& path, std::string& error);
  bool ReadMarker(Result& result, std::string& error);
  bool ReadOrSkip(std::uint8_t* picture, std::string& error);

  std::unique_ptr<std::istream> owned_;
  std::istream* in_ = nullptr;
  MappedInput* mapped_ = nullptr;
  Y4mHeader header_;
  std::streampos position_ = 0;
  std::streamoff lastInPlace_ = 0;  // where NextInPlace's last picture lies
  std::int64_t pictures_ = 0;
};

// Writes a Y4M file picture by picture, checking every write and the close.
class Y4mWriter {
 public:
  bool Open(const std::string& path, const Y4mHeader& header, std::string& error);
  // One planar picture of header.PictureBytes().
  bool Write(const std::uint8_t* picture, std::string& error);
  bool Close(std::string& error) { return file_.Close(error); }

 private:
  OutputFile file_;
  std::size_t pictureBytes_ = 0;
};

}  // namespace media
