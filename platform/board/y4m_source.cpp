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
    const int cw = h.ChromaWidth(), shiftX = cw == h.width ? 0 : 1;
    const int shiftY = h.ChromaHeight() == h.height ? 0 : 1;
    const uint8_t *y = buffer_.data();
    const uint8_t *u = y + h.LumaBytes();
    const uint8_t *v = u + h.ChromaBytes();
    for (int line = 0; line < p.height; ++line) {
      int sy = line * h.height / p.height;
      for (int x = 0; x < p.width; ++x) {
        int sx = x * h.width / p.width;
        p.y[size_t(line) * p.width + x] = y[size_t(sy) * h.width + sx];
        if (x % 2 == 0) {
          size_t c = size_t(sy >> shiftY) * cw + (sx >> shiftX);
          p.cb[size_t(line) * (p.width / 2) + x / 2] = u[c];
          p.cr[size_t(line) * (p.width / 2) + x / 2] = v[c];
        }
      }
    }
  }

 private:
  std::unique_ptr<media::Y4mReader> reader_;
  std::vector<std::streampos> starts_;  // where each picture's FRAME marker starts
  std::vector<uint8_t> buffer_;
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
  for (std::streampos at = reader->Position(); reader->Next(nullptr, ignored) == media::Y4mReader::Result::kPicture;
       at = reader->Position()) {
    starts.push_back(at);
  }
  if (starts.empty()) {
    *error = "no frame in " + path;
    return nullptr;
  }
  return std::make_unique<Y4mSource>(std::move(reader), std::move(starts));
}

}  // namespace board
