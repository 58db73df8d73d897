// Where kconv's pictures come from and go to: raw files of pictures back to back, or Y4M
// files, whose planar pictures keep U before V where the converter keeps V before U.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "media_files/output_file.h"
#include "media_files/run_files.h"
#include "media_files/y4m.h"

namespace kconv {

struct Format {
  uint32_t code = 0;
  int width = 0, height = 0;
  bool interlaced = false;
};

bool IsY4mPath(const std::string& path);

class PictureSource {
 public:
  // A Y4M file fills `format`; a raw file needs it given.
  bool Open(const std::string& path, Format& format, std::string& error);
  // kCut: a Y4M clip ends inside a picture (`error` says where), which is left out.
  enum class Result { kPicture, kEnd, kCut, kBad };
  Result Next(std::vector<uint8_t>& picture, std::string& error);
  // The Y4M clip's pictures a second.
  double Rate() const { return reader_.Header().Rate(); }

 private:
  bool y4m_ = false;
  media::Y4mReader reader_;
  std::ifstream raw_;
  media::RunInput rawInput_;  // read past media_files' readers
  Format format_;
  size_t bytes_ = 0;
};

class PictureSink {
 public:
  bool Open(const std::string& path, const Format& format, std::string& error);
  bool Write(std::vector<uint8_t>& picture, std::string& error);
  bool Close(std::string& error);

 private:
  bool y4m_ = false;
  media::Y4mWriter writer_;
  media::OutputFile raw_;
  Format format_;
};

}  // namespace kconv
