/*
 * Plays a Y4M file as a looping video input scaled to the size of the picture it is asked to fill.
 * openY4m walks the file once and keeps only where each picture starts, so memory holds one
 * picture at a time. render seeks to the picture its frame number selects, reads it into the
 * buffer and picks each plane's samples line by line. The reader, buffer and column maps change
 * during render, so calls on one source must not overlap.
 */
#include <cstring>
#include <functional>
#include <vector>

#include "board/video_source.h"
#include "media_files/y4m.h"

namespace board {
namespace {

class Y4mSource : public VideoSource {
 public:
  Y4mSource(std::unique_ptr<media::Y4mReader> reader, std::vector<std::streampos> starts)
      : reader_(std::move(reader)), starts_(std::move(starts)), buffer_(reader_->Header().PictureBytes()) {}

  void render(uint64_t frame, Picture422 &p) override {
    std::string error;
    if (!reader_->Seek(starts_[frame % starts_.size()]) ||
        reader_->Next(buffer_.data(), error) != media::Y4mReader::Result::kPicture) {
      return;  // a file that changed under us keeps the last picture
    }
    const media::Y4mHeader &h = reader_->Header();
    // The file's size is fixed, so the maps depend only on the output width. The initial -1 forces
    // them to be built on the first picture.
    if (p.width != mappedWidth_) mapColumns(h, p.width);
    const int cw = h.ChromaWidth(), shiftY = h.ChromaHeight() == h.height ? 0 : 1;
    const uint8_t *y = buffer_.data();
    const uint8_t *u = y + h.LumaBytes();
    const uint8_t *v = u + h.ChromaBytes();
    const size_t halfWidth = size_t(p.width / 2);
    for (int line = 0; line < p.height; ++line) {
      const int sy = line * h.height / p.height;
      const size_t chromaRow = size_t(sy >> shiftY) * cw;
      pick(y + size_t(sy) * h.width, lumaColumns_, &p.y[size_t(line) * p.width]);
      pick(u + chromaRow, chromaColumns_, &p.cb[line * halfWidth]);
      pick(v + chromaRow, chromaColumns_, &p.cr[line * halfWidth]);
    }
  }

 private:
  // The source column of each picture column, luma and chroma, by the nearest sample.
  void mapColumns(const media::Y4mHeader &h, int width) {
    const int shiftX = h.ChromaWidth() == h.width ? 0 : 1;
    fill(lumaColumns_, width, [&](int x) { return x * h.width / width; });
    // Chroma column x stands at luma column 2x: from 1000 to 352 wide in 4:2:2, x = 100 gives 200
    // x 1000 / 352 = 568, then 284.
    fill(chromaColumns_, width / 2, [&](int x) { return (2 * x * h.width / width) >> shiftX; });
    mappedWidth_ = width;
  }

  struct ColumnMap {
    std::vector<int> columns;
    bool copy = false;  // the map changes nothing
  };

  static void fill(ColumnMap &map, int count, const std::function<int(int)> &column) {
    map.columns.resize(size_t(count));
    map.copy = true;
    for (int x = 0; x < count; ++x) {
      map.columns[size_t(x)] = column(x);
      // One column out of place rules out the plain memcpy in pick.
      map.copy = map.copy && map.columns[size_t(x)] == x;
    }
  }

  static void pick(const uint8_t *source, const ColumnMap &map, uint8_t *out) {
    if (map.copy) {
      std::memcpy(out, source, map.columns.size());
      return;
    }
    for (size_t x = 0; x < map.columns.size(); ++x) out[x] = source[map.columns[x]];
  }

  // Must stay declared before buffer_, whose initialiser asks it for the picture size.
  std::unique_ptr<media::Y4mReader> reader_;
  std::vector<std::streampos> starts_;  // where each picture's FRAME marker starts
  std::vector<uint8_t> buffer_;
  int mappedWidth_ = -1;
  ColumnMap lumaColumns_, chromaColumns_;
};

}  // namespace

std::unique_ptr<VideoSource> openY4m(const std::string &path, std::string *error) {
  auto reader = std::make_unique<media::Y4mReader>();
  if (!reader->OpenFile(path, *error)) {
    *error = "cannot open video input: " + *error;
    return nullptr;
  }
  // A last picture cut short is left out; a damaged marker ends the pictures used.
  std::vector<std::streampos> starts;
  std::string ignored;
  // The position is taken before each Next, so it marks the start of the picture that call
  // accepts.
  for (std::streampos at = reader->Position(); reader->Next(nullptr, ignored) == media::Y4mReader::Result::kPicture;
       at = reader->Position()) {
    starts.push_back(at);
  }
  // render takes the frame number modulo this count, so it must not be zero.
  if (starts.empty()) {
    *error = "no frame in " + path;
    return nullptr;
  }
  return std::make_unique<Y4mSource>(std::move(reader), std::move(starts));
}

}  // namespace board
