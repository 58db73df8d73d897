// The Y4M reader over any bytes: a header refused with a reason or one of a sane
// size, then pictures read (or skipped, when large) until the end or a reasoned
// fault; going back to the first picture reads the same pictures again.
#include <sstream>
#include <string>

#include "media_files/y4m.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

// Pictures up to this size are read into memory, larger ones skipped.
constexpr size_t kReadLimit = 1 << 20;

std::vector<uint8_t> Y4m(const media::Y4mHeader& header, int pictures) {
  std::vector<uint8_t> out = FuzzBytes(media::FormatY4mHeader(header));
  for (int p = 0; p < pictures; ++p) {
    const std::vector<uint8_t> marker = FuzzBytes(p == 1 ? "FRAME Ixyz\n" : "FRAME\n");
    out.insert(out.end(), marker.begin(), marker.end());
    for (size_t i = 0; i < header.PictureBytes(); ++i) out.push_back(static_cast<uint8_t>(16 + i));
  }
  return out;
}

// Pictures read until the first that is not; a fault must have its reason.
int64_t ReadAll(media::Y4mReader& reader, std::vector<uint8_t>& picture) {
  const int64_t before = reader.PicturesRead();
  std::string error;
  media::Y4mReader::Result result;
  while ((result = reader.Next(picture.empty() ? nullptr : picture.data(), error)) ==
         media::Y4mReader::Result::kPicture) {
  }
  FuzzCheck(result == media::Y4mReader::Result::kEnd || !error.empty(),
            "a damaged picture has a reason");
  return reader.PicturesRead() - before;
}

}  // namespace

FuzzSeeds MakeFuzzSeeds() {
  media::Y4mHeader odd;
  odd.width = 5;
  odd.height = 3;
  odd.rateNumerator = 30000;
  odd.rateDenominator = 1001;
  odd.aspectNumerator = odd.aspectDenominator = 1;
  odd.interlace = media::Interlace::kTopFieldFirst;
  media::Y4mHeader wide = odd;
  wide.width = 8;
  wide.chroma = media::Chroma::k422;
  wide.interlace = media::Interlace::kMixed;
  media::Y4mHeader full;
  full.width = full.height = 2;
  full.chroma = media::Chroma::k444;
  return {Y4m(odd, 3), Y4m(wide, 2), Y4m(full, 1)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  media::Y4mReader reader;
  std::string error;
  if (!reader.Open(in, error)) {
    FuzzCheck(!error.empty(), "a refused Y4M header has a reason");
    return 0;
  }
  const media::Y4mHeader& header = reader.Header();
  FuzzCheck(header.width > 0 && header.height > 0 && header.width <= media::kY4mMaxDimension &&
                header.height <= media::kY4mMaxDimension && header.Rate() > 0,
            "a Y4M header of a sane size");
  std::vector<uint8_t> picture(header.PictureBytes() <= kReadLimit ? header.PictureBytes() : 0);
  const std::streampos first = reader.Position();
  const int64_t pictures = ReadAll(reader, picture);
  FuzzCheck(reader.Seek(first), "the first picture can be sought");
  FuzzCheck(ReadAll(reader, picture) == pictures, "the pictures read again from the first");
  return 0;
}
