#include <cstdio>
#include <sstream>

#include "board/video_source.h"

namespace board {
namespace {

struct Y4mFormat {
  int width = 0, height = 0;
  int chromaShiftX = 1, chromaShiftY = 1;  // 4:2:0 unless the header says otherwise
};

bool parseHeader(const std::string &header, Y4mFormat *f) {
  std::istringstream words(header);
  std::string word;
  words >> word;
  if (word != "YUV4MPEG2") return false;
  while (words >> word) {
    if (word[0] == 'W') f->width = std::atoi(word.c_str() + 1);
    if (word[0] == 'H') f->height = std::atoi(word.c_str() + 1);
    if (word[0] == 'C') {
      std::string c = word.substr(1);
      if (c.rfind("420", 0) == 0) { f->chromaShiftX = 1; f->chromaShiftY = 1; }
      else if (c.rfind("422", 0) == 0) { f->chromaShiftX = 1; f->chromaShiftY = 0; }
      else if (c.rfind("444", 0) == 0) { f->chromaShiftX = 0; f->chromaShiftY = 0; }
      else return false;
    }
  }
  return f->width > 0 && f->height > 0 && f->width <= 8192 && f->height <= 8192;
}

class Y4mSource : public VideoSource {
 public:
  Y4mSource(FILE *file, Y4mFormat format, long dataStart, long frameBytes, uint64_t frames)
      : file_(file), f_(format), dataStart_(dataStart), frameBytes_(frameBytes), frames_(frames),
        buffer_(frameBytes) {}
  ~Y4mSource() override { std::fclose(file_); }

  void render(uint64_t frame, Picture422 &p) override {
    long at = dataStart_ + long(frame % frames_) * frameBytes_;
    if (std::fseek(file_, at, SEEK_SET) != 0 ||
        std::fread(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
      return;  // a file cut short keeps the last picture
    }
    const size_t headerBytes = 6;  // "FRAME\n"
    const uint8_t *y = buffer_.data() + headerBytes;
    const int cw = f_.width >> f_.chromaShiftX, ch = f_.height >> f_.chromaShiftY;
    const uint8_t *u = y + size_t(f_.width) * f_.height;
    const uint8_t *v = u + size_t(cw) * ch;
    for (int line = 0; line < p.height; ++line) {
      int sy = line * f_.height / p.height;
      for (int x = 0; x < p.width; ++x) {
        int sx = x * f_.width / p.width;
        p.y[size_t(line) * p.width + x] = y[size_t(sy) * f_.width + sx];
        if (x % 2 == 0) {
          size_t c = size_t(sy >> f_.chromaShiftY) * cw + (sx >> f_.chromaShiftX);
          p.cb[size_t(line) * (p.width / 2) + x / 2] = u[c];
          p.cr[size_t(line) * (p.width / 2) + x / 2] = v[c];
        }
      }
    }
  }

 private:
  FILE *file_;
  Y4mFormat f_;
  long dataStart_, frameBytes_;
  uint64_t frames_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<VideoSource> openY4m(const std::string &path, std::string *error) {
  FILE *file = std::fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot open video input " + path;
    return nullptr;
  }
  char header[256];
  Y4mFormat format;
  if (!std::fgets(header, sizeof header, file) || !parseHeader(header, &format)) {
    std::fclose(file);
    *error = "not a YUV4MPEG2 file: " + path;
    return nullptr;
  }
  long dataStart = std::ftell(file);
  std::fseek(file, 0, SEEK_END);
  long fileBytes = std::ftell(file);
  long chroma = long(format.width >> format.chromaShiftX) * (format.height >> format.chromaShiftY);
  long frameBytes = 6 + long(format.width) * format.height + 2 * chroma;
  uint64_t frames = uint64_t(fileBytes - dataStart) / uint64_t(frameBytes);
  if (frames == 0) {
    std::fclose(file);
    *error = "no frame in " + path;
    return nullptr;
  }
  return std::make_unique<Y4mSource>(file, format, dataStart, frameBytes, frames);
}

}  // namespace board
