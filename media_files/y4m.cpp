/*
 * Parses and formats the YUV4MPEG2 header line, and steps through the raw pictures behind it, each
 * led by a FRAME marker line. Y4mReader::Open reads the header, which fixes the byte size of a
 * picture; Next then copies or skips one picture a call, while NextInPlace points into a mapped
 * file instead. Both go through ReadMarker and ReadOrSkip, and move the picture count and the
 * stored position only after a whole picture. Y4mWriter puts the header out at Open and then a
 * marker before each picture.
 */
#include "media_files/y4m.h"

#include "media_files/input_file.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace media {
namespace {

constexpr char kMagic[] = "YUV4MPEG2";
constexpr std::size_t kMaxLine = 4096;  // header and marker lines, X tags included

// A decimal number without sign; false when empty, not all digits or above `high`.
bool ParseNumber(const std::string& text, long long high, int& value) {
  // Ten digits are enough for INT_MAX and cannot overflow a long long, so the range is checked
  // once after the loop. `high` must itself fit in an int.
  if (text.empty() || text.size() > 10) return false;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > high) return false;
  value = static_cast<int>(v);
  return true;
}

// "30000:1001" gives 30000 and 1001. Zeros pass here and are left to the caller to judge; a second
// colon fails as a character that is no digit.
bool ParseRatio(const std::string& text, int& numerator, int& denominator) {
  const std::size_t colon = text.find(':');
  return colon != std::string::npos && ParseNumber(text.substr(0, colon), INT_MAX, numerator) &&
         ParseNumber(text.substr(colon + 1), INT_MAX, denominator);
}

// The 420 spellings share one plane size and become one value. The match is exact, so "420p10" is
// refused rather than read with one byte a sample.
bool ParseChroma(const std::string& value, Chroma& chroma) {
  if (value == "420" || value == "420jpeg" || value == "420mpeg2" || value == "420paldv")
    chroma = Chroma::k420;
  else if (value == "422") chroma = Chroma::k422;
  else if (value == "444") chroma = Chroma::k444;
  else return false;
  return true;
}

bool ParseInterlace(const std::string& value, Interlace& interlace) {
  static const struct {
    const char* tag;
    Interlace value;
  } kModes[] = {{"?", Interlace::kUnknown},
                {"p", Interlace::kProgressive},
                {"t", Interlace::kTopFieldFirst},
                {"b", Interlace::kBottomFieldFirst},
                {"m", Interlace::kMixed}};
  for (const auto& mode : kModes)
    if (value == mode.tag) {
      interlace = mode.value;
      return true;
    }
  return false;
}

// The tag must not be empty. A letter without its value, such as "W", leaves an empty text that
// the number and name parsers refuse.
bool ParseTag(const std::string& tag, Y4mHeader& h) {
  const std::string value = tag.substr(1);
  switch (tag[0]) {
    case 'W':
      return ParseNumber(value, kY4mMaxDimension, h.width) && h.width > 0;
    case 'H':
      return ParseNumber(value, kY4mMaxDimension, h.height) && h.height > 0;
    case 'F':
      return ParseRatio(value, h.rateNumerator, h.rateDenominator) && h.rateNumerator > 0 &&
             h.rateDenominator > 0;
    case 'A':
      // An aspect of 0:0 is taken as unknown, but a zero on one side only is refused.
      return ParseRatio(value, h.aspectNumerator, h.aspectDenominator) &&
             (h.aspectNumerator == 0) == (h.aspectDenominator == 0);
    case 'C':
      return ParseChroma(value, h.chroma);
    case 'I':
      return ParseInterlace(value, h.interlace);
    default:
      return true;  // X and tags of later versions
  }
}

const char* ChromaName(Chroma chroma) {
  switch (chroma) {
    case Chroma::k422:
      return "422";
    case Chroma::k444:
      return "444";
    default:
      return "420";
  }
}

// Reads up to a newline; false at the end of the stream or past kMaxLine.
bool ReadLine(std::istream& in, std::string& line) {
  line.clear();
  // An int keeps EOF apart from the byte 0xFF.
  for (int c; (c = in.get()) != EOF;) {
    if (c == '\n') return true;
    // Checked after the newline, so a line of exactly kMaxLine characters still passes. On failure
    // `line` keeps what was read, which Y4mReader::Open looks at.
    if (line.size() == kMaxLine) return false;
    line += static_cast<char>(c);
  }
  return false;
}

// Takes an index from 0 and names it from 1, so the count of whole pictures names the one being
// read.
std::string PictureName(std::int64_t index) { return "picture " + std::to_string(index + 1); }

}  // namespace

// Halves are rounded up so that an odd edge keeps its chroma: a 5x5 picture has planes of 3x3 in
// 420, 3x5 in 422 and 5x5 in 444.
int Y4mHeader::ChromaWidth() const { return chroma == Chroma::k444 ? width : (width + 1) / 2; }
int Y4mHeader::ChromaHeight() const { return chroma == Chroma::k420 ? (height + 1) / 2 : height; }
std::size_t Y4mHeader::ChromaBytes() const {
  return static_cast<std::size_t>(ChromaWidth()) * static_cast<std::size_t>(ChromaHeight());
}

bool ParseY4mHeader(const std::string& line, Y4mHeader& header, std::string& error) {
  std::istringstream words(line);
  std::string word;
  if (!(words >> word) || word != kMagic) {
    error = "not a Y4M file (no YUV4MPEG2 signature)";
    return false;
  }
  // Filled apart from `header`, which therefore stays unchanged on failure. When a tag is
  // repeated, the last one counts.
  Y4mHeader h;
  while (words >> word) {
    if (!ParseTag(word, h)) {
      error = "unsupported Y4M tag " + word;
      return false;
    }
  }
  if (h.width == 0 || h.height == 0) {
    error = "Y4M header without its picture size";
    return false;
  }
  header = h;
  return true;
}

// `rate` is in pictures per second: 60 whole pictures at 25 give "2.40 s".
std::string PicturesEndNote(double rate, std::int64_t wholePictures, const std::string& reason) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(wholePictures) / rate);
  return std::string("the pictures end at ") + seconds + " s (" + reason + ")";
}

// An unknown interlace mode or aspect is left out, while the chroma is always written: "YUV4MPEG2
// W4 H2 F25:1 Ip C420" and a newline, for example.
std::string FormatY4mHeader(const Y4mHeader& h) {
  std::string line = std::string(kMagic) + " W" + std::to_string(h.width) + " H" +
                     std::to_string(h.height) + " F" + std::to_string(h.rateNumerator) + ":" +
                     std::to_string(h.rateDenominator);
  // Indexed by the enumerator's value, so the letters must keep the order of Interlace.
  static const char kModes[] = "?ptbm";
  if (h.interlace != Interlace::kUnknown)
    line += std::string(" I") + kModes[static_cast<int>(h.interlace)];
  if (h.aspectNumerator != 0)
    line += " A" + std::to_string(h.aspectNumerator) + ":" + std::to_string(h.aspectDenominator);
  return line + " C" + ChromaName(h.chroma) + "\n";
}

bool Y4mReader::OpenFile(const std::string& path, std::string& error) {
  owned_ = OpenInput(path, error);
  return owned_ != nullptr && OpenOwned(path, error);
}

bool Y4mReader::OpenOwned(const std::string& path, std::string& error) {
  if (Open(*owned_, error)) return true;
  error = path + ": " + error;
  return false;
}

// A file that cannot be mapped is opened as a plain stream: that still succeeds and Next works,
// but NextInPlace returns kBad.
bool Y4mReader::MapFile(const std::string& path, std::string& error) {
  std::unique_ptr<MappedInput> mapped = MappedInput::Open(path);
  if (mapped == nullptr) return OpenFile(path, error);
  MappedInput* bytes = mapped.get();
  owned_ = std::move(mapped);
  if (!OpenOwned(path, error)) return false;
  // Set only now, because Open clears it.
  mapped_ = bytes;
  return true;
}

bool Y4mReader::Open(std::istream& in, std::string& error) {
  in_ = &in;
  mapped_ = nullptr;
  std::string line;
  if (!ReadLine(in, line)) {
    // A line that starts with the signature, or is itself a beginning of it, counts as a cut
    // header. That takes in "YUV4" and an empty file.
    const bool signature = line.compare(0, sizeof kMagic - 1, kMagic) == 0 ||
                           std::string(kMagic).compare(0, line.size(), line) == 0;
    error = signature ? "truncated Y4M header" : "not a Y4M file (no YUV4MPEG2 signature)";
    return false;
  }
  if (!ParseY4mHeader(line, header_, error)) return false;
  position_ = in.tellg();
  pictures_ = 0;
  lastInPlace_ = 0;
  return true;
}

bool Y4mReader::Seek(std::streampos position) {
  // A read that hit the end leaves the stream failed, and seekg would then do nothing. The
  // position should be the start of a FRAME marker, since that is what the next read expects.
  in_->clear();
  position_ = position;
  return static_cast<bool>(in_->seekg(position));
}

bool Y4mReader::ReadMarker(Result& result, std::string& error) {
  if (mapped_ != nullptr) mapped_->Recheck();
  char marker[5] = {};
  in_->read(marker, sizeof marker);
  const std::streamsize got = in_->gcount();
  // Recheck goes before the read so that an empty read of a shortened mapping is told as a cut,
  // not as the normal end.
  if (got == 0 && mapped_ != nullptr && mapped_->WasCut()) {
    result = Result::kCutShort;
    error = PictureName(pictures_) + " cut short: the file was cut while read";
    return false;
  }
  if (got == 0) {
    result = Result::kEnd;
    return false;
  }
  // Only the bytes that came are compared: "FRA" at the end of the stream goes on to be told as
  // cut short, while "FRX" is damaged.
  if (std::memcmp(marker, "FRAME", static_cast<std::size_t>(got)) != 0) {
    result = Result::kBad;
    error = "damaged FRAME marker before " + PictureName(pictures_);
    return false;
  }
  std::string rest;
  const bool ended = got == sizeof marker && ReadLine(*in_, rest);
  // Parameters may follow after a space: "FRAME Ip" passes, "FRAMES" does not.
  if (ended && !rest.empty() && rest[0] != ' ') {
    result = Result::kBad;
    error = "damaged FRAME marker before " + PictureName(pictures_);
    return false;
  }
  if (!ended) {
    // ReadLine fails either at the end of the stream, which is a cut, or on a line past kMaxLine,
    // which is damage.
    result = in_->eof() ? Result::kCutShort : Result::kBad;
    error = in_->eof() ? PictureName(pictures_) + " cut short in its FRAME marker"
                       : "damaged FRAME marker before " + PictureName(pictures_);
    return false;
  }
  return true;
}

// A null `picture` skips the bytes. ignore stops at the end of the stream and counts what it
// passed, so a cut picture is noticed when skipped too.
bool Y4mReader::ReadOrSkip(std::uint8_t* picture, std::string& error) {
  const std::size_t bytes = header_.PictureBytes();
  std::size_t got = 0;
  if (picture != nullptr) {
    in_->read(reinterpret_cast<char*>(picture), static_cast<std::streamsize>(bytes));
    got = static_cast<std::size_t>(in_->gcount());
  } else {
    in_->ignore(static_cast<std::streamsize>(bytes));
    got = static_cast<std::size_t>(in_->gcount());
  }
  if (got == bytes) return true;
  error = PictureName(pictures_) + " cut short: " + std::to_string(got) + " of " +
          std::to_string(bytes) + " bytes";
  return false;
}

// After kEnd, kBad or kCutShort the stored position is still that of the marker where this call
// began, provided reading started there. A picture cut short may have filled part of the buffer.
Y4mReader::Result Y4mReader::Next(std::uint8_t* picture, std::string& error) {
  Result result = Result::kPicture;
  if (!ReadMarker(result, error)) return result;
  if (!ReadOrSkip(picture, error)) return Result::kCutShort;
  ++pictures_;
  position_ = in_->tellg();
  return Result::kPicture;
}

Y4mReader::Result Y4mReader::NextInPlace(const std::uint8_t*& picture, std::string& error) {
  if (mapped_ == nullptr) {
    error = "the Y4M file is not mapped";
    return Result::kBad;
  }
  Result result = Result::kPicture;
  if (!ReadMarker(result, error)) return result;
  // Taken between the marker and the skip, so it is the offset of the picture's first byte in the
  // mapping.
  const std::streamoff at = in_->tellg();
  if (!ReadOrSkip(nullptr, error)) return Result::kCutShort;
  picture = mapped_->Data() + at;
  // The caller may still be reading the picture before this one.
  mapped_->Release(static_cast<std::size_t>(lastInPlace_));
  // Updated after Release, which thus gets the start of the previous picture: with pictures at
  // 100, 300 and 500, the call that returns 500 passes 300.
  lastInPlace_ = at;
  ++pictures_;
  position_ = in_->tellg();
  return Result::kPicture;
}

// Tells whether the whole picture still lies within the mapping's present size; `picture` is a
// pointer that NextInPlace gave.
bool Y4mReader::StillMapped(const std::uint8_t* picture) const {
  return mapped_ != nullptr &&
         picture + header_.PictureBytes() <= mapped_->Data() + mapped_->Size();
}

bool Y4mWriter::Open(const std::string& path, const Y4mHeader& header, std::string& error) {
  // Kept for Write, which takes no size: each picture handed to it must hold this many bytes.
  pictureBytes_ = header.PictureBytes();
  const std::string line = FormatY4mHeader(header);
  return file_.Open(path, error) && file_.Write(line.data(), line.size(), error);
}

bool Y4mWriter::Write(const std::uint8_t* picture, std::string& error) {
  static const char kMarker[] = "FRAME\n";
  // The size less one leaves out the terminating zero. If the marker fails, the picture is not
  // tried.
  return file_.Write(kMarker, sizeof kMarker - 1, error) &&
         file_.Write(picture, pictureBytes_, error);
}

}  // namespace media
