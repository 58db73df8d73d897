/*
 * Reads and writes pictures for the converter, choosing Y4M or raw by the file name's ending. Open
 * settles the format, and for a source the bytes per picture, so it must come before Next or
 * Write. Each Next fills one whole picture; for Y4M its chroma planes are swapped into the
 * converter's order, and Write swaps them back on the way out. Raw pictures pass through
 * unchanged. Close finishes whichever writer Open chose, and errors travel back as text for the
 * caller to print.
 */
#include "tools/kconv/pictures.h"

#include <algorithm>

#include "kalemdec/converter/color_converter.h"

namespace kconv {
namespace {

uint32_t CodeOfChroma(media::Chroma chroma) {
  switch (chroma) {
    case media::Chroma::k420:
      return kalem::CF_YV12;
    case media::Chroma::k422:
      return kalem::CF_YUV422P;
    case media::Chroma::k444:
      return kalem::CF_YUV444P;
  }
  // Reached only by a value outside the enum; 0 is the code that stands for no format.
  return 0;
}

// The planar formats a Y4M output can hold, the reverse of CodeOfChroma. On false, chroma is left
// untouched.
bool ChromaOfCode(uint32_t code, media::Chroma* chroma) {
  if (code == kalem::CF_YV12) *chroma = media::Chroma::k420;
  else if (code == kalem::CF_YUV422P) *chroma = media::Chroma::k422;
  else if (code == kalem::CF_YUV444P) *chroma = media::Chroma::k444;
  else return false;
  return true;
}

// Y, U, V planes into Y, V, U and back: the two chroma planes trade places.
void SwapChroma(std::vector<uint8_t>& picture, const Format& f) {
  const size_t luma = static_cast<size_t>(f.width) * f.height;
  // What follows the luma is two planes of equal size: a 64x48 yv12 picture has 4608 bytes, 3072
  // of luma and 768 for each chroma plane.
  const size_t chroma = (picture.size() - luma) / 2;
  // The rotation brings the second chroma plane to the front. As the planes are equally long,
  // doing it twice restores the picture, so one function serves both directions.
  std::rotate(picture.begin() + luma, picture.begin() + luma + chroma, picture.end());
}

size_t PictureBytes(const Format& f) {
  return kalem::FormatSize(f.code, f.width, std::abs(f.height), 0);
}

}  // namespace

// Only the name counts, in lower case, and something must precede the ending: "a.y4m" passes,
// "a.Y4M" and ".y4m" do not.
bool IsY4mPath(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".y4m") == 0;
}

bool PictureSource::Open(const std::string& path, Format& format, std::string& error) {
  y4m_ = IsY4mPath(path);
  if (y4m_) {
    if (!reader_.OpenFile(path, error)) return false;
    const media::Y4mHeader& h = reader_.Header();
    format.code = CodeOfChroma(h.chroma);
    format.width = h.width;
    format.height = h.height;
    // The header can add the field treatment but not remove it: the caller's own flag survives a
    // progressive header.
    format.interlaced = format.interlaced || h.interlace == media::Interlace::kTopFieldFirst ||
                        h.interlace == media::Interlace::kBottomFieldFirst;
  } else {
    raw_.open(path, std::ios::binary);
    if (!raw_) {
      error = "cannot open " + path;
      return false;
    }
    rawInput_.Declare(path);
  }
  // Stored only now, when a Y4M header has filled in the format, because the picture size depends
  // on it.
  format_ = format;
  bytes_ = PictureBytes(format);
  return true;
}

// The contents of picture count only with kPicture; any other result may leave it partly filled.
PictureSource::Result PictureSource::Next(std::vector<uint8_t>& picture, std::string& error) {
  picture.resize(bytes_);
  if (y4m_) {
    switch (reader_.Next(picture.data(), error)) {
      case media::Y4mReader::Result::kPicture:
        SwapChroma(picture, format_);
        return Result::kPicture;
      case media::Y4mReader::Result::kEnd:
        return Result::kEnd;
      case media::Y4mReader::Result::kCutShort:
        // The reader has put the place of the cut into error, which the caller turns into its
        // closing note.
        return Result::kCut;
      case media::Y4mReader::Result::kBad:
        return Result::kBad;
    }
  }
  raw_.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(bytes_));
  const size_t got = static_cast<size_t>(raw_.gcount());
  // A raw file has no markers, so its length alone tells a picture's end. Nothing read means it
  // ended on a boundary, which also makes an empty file a normal end; a partial picture is bad
  // input, even after whole ones.
  if (got == bytes_) return Result::kPicture;
  if (got == 0) return Result::kEnd;
  error = "the input ends inside a picture";
  return Result::kBad;
}

bool PictureSink::Open(const std::string& path, const Format& format, std::string& error) {
  format_ = format;
  y4m_ = IsY4mPath(path);
  if (!y4m_) return raw_.Open(path, error);
  media::Y4mHeader header;
  // Checked before the writer opens, so a format Y4M cannot take creates no file.
  if (!ChromaOfCode(format.code, &header.chroma)) {
    error = "a Y4M output needs yv12, yuv422p or yuv444p";
    return false;
  }
  header.width = format.width;
  // The height is negative for a turned picture, but the header needs the plain line count.
  header.height = std::abs(format.height);
  header.interlace =
      format.interlaced ? media::Interlace::kTopFieldFirst : media::Interlace::kProgressive;
  return writer_.Open(path, header, error);
}

// For Y4M the caller's buffer is reordered in place and no longer has the converter's plane order
// afterwards.
bool PictureSink::Write(std::vector<uint8_t>& picture, std::string& error) {
  if (!y4m_) return raw_.Write(picture.data(), picture.size(), error);
  SwapChroma(picture, format_);
  return writer_.Write(picture.data(), error);
}

bool PictureSink::Close(std::string& error) {
  return y4m_ ? writer_.Close(error) : raw_.Close(error);
}

}  // namespace kconv
