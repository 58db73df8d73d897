#include <cstring>
#include <functional>
#include <vector>

#include "board/internal/video_source.h"
#include "media_files/y4m.h"

namespace board {
namespace {

// Pictures are found as the board first shows them, so opening reads no
// further than the first; the file's end, once met, sets how many loop. A
// last picture cut short is left out; a damaged marker ends the pictures used.
class Y4mSource : public VideoSource {
 public:
  explicit Y4mSource(std::unique_ptr<media::Y4mReader> reader)
      : reader_(std::move(reader)),
        next_(reader_->Position()),
        buffer_(reader_->Header().PictureBytes()) {}

  // Reads picture `frame` (looped) into the buffer; false when it cannot.
  bool load(uint64_t frame) {
    std::string error;
    while (!ended_ && frame >= starts_.size()) {
      const bool wanted = frame == starts_.size();
      if (!reader_->Seek(next_) || reader_->Next(wanted ? buffer_.data() : nullptr, error) !=
                                       media::Y4mReader::Result::kPicture) {
        ended_ = true;
        break;
      }
      starts_.push_back(next_);
      next_ = reader_->Position();
      if (wanted) return true;
    }
    return !starts_.empty() && reader_->Seek(starts_[frame % starts_.size()]) &&
           reader_->Next(buffer_.data(), error) == media::Y4mReader::Result::kPicture;
  }

  std::optional<PictureRate> rate() const override {
    const media::Y4mHeader& h = reader_->Header();
    if (h.rateNumerator <= 0 || h.rateDenominator <= 0) return std::nullopt;
    return PictureRate{uint64_t(h.rateNumerator), uint64_t(h.rateDenominator)};
  }

  void render(uint64_t frame, Picture422& p) override {
    if (!load(frame)) return;  // a file that changed under us keeps the last picture
    const media::Y4mHeader& h = reader_->Header();
    if (p.width != mappedWidth_) mapColumns(h, p.width);
    const int cw = h.ChromaWidth(), shiftY = h.ChromaHeight() == h.height ? 0 : 1;
    const uint8_t* y = buffer_.data();
    const uint8_t* u = y + h.LumaBytes();
    const uint8_t* v = u + h.ChromaBytes();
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
  void mapColumns(const media::Y4mHeader& h, int width) {
    const int shiftX = h.ChromaWidth() == h.width ? 0 : 1;
    fill(lumaColumns_, width, [&](int x) { return x * h.width / width; });
    fill(chromaColumns_, width / 2, [&](int x) { return (2 * x * h.width / width) >> shiftX; });
    mappedWidth_ = width;
  }

  struct ColumnMap {
    std::vector<int> columns;
    bool copy = false;  // the map changes nothing
  };

  static void fill(ColumnMap& map, int count, const std::function<int(int)>& column) {
    map.columns.resize(size_t(count));
    map.copy = true;
    for (int x = 0; x < count; ++x) {
      map.columns[size_t(x)] = column(x);
      map.copy = map.copy && map.columns[size_t(x)] == x;
    }
  }

  static void pick(const uint8_t* source, const ColumnMap& map, uint8_t* out) {
    if (map.copy) {
      std::memcpy(out, source, map.columns.size());
      return;
    }
    for (size_t x = 0; x < map.columns.size(); ++x) out[x] = source[map.columns[x]];
  }

  std::unique_ptr<media::Y4mReader> reader_;
  std::vector<std::streampos> starts_;  // where each picture found so far starts
  std::streampos next_;                 // where the next one to find starts
  bool ended_ = false;                  // every picture is found
  std::vector<uint8_t> buffer_;
  int mappedWidth_ = -1;
  ColumnMap lumaColumns_, chromaColumns_;
};

}  // namespace

std::unique_ptr<VideoSource> openY4m(const std::string& path, std::string* error) {
  auto reader = std::make_unique<media::Y4mReader>();
  if (!reader->OpenFile(path, *error)) {
    *error = "cannot open video input: " + *error;
    return nullptr;
  }
  auto source = std::make_unique<Y4mSource>(std::move(reader));
  if (!source->load(0)) {
    *error = "no frame in " + path;
    return nullptr;
  }
  return source;
}

}  // namespace board
