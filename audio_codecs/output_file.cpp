/*
 * Passes the results of its stdio calls through one check, which keeps the first errno text and
 * hands the result back.
 */
#include "audio_codecs/output_file.h"

#include <cerrno>
#include <cstring>

namespace audio {

OutputFile::~OutputFile() {
  if (file_ != nullptr) std::fclose(file_);
}

bool OutputFile::Check(bool ok) {
  if (!ok && failure_.empty()) failure_ = "cannot write " + path_ + ": " + std::strerror(errno);
  return ok;
}

bool OutputFile::Open(const std::string& path) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  return Check(file_ != nullptr);
}

bool OutputFile::Write(const void* data, size_t size) {
  return Check(std::fwrite(data, 1, size, file_) == size);
}

bool OutputFile::Rewind() { return Check(std::fseek(file_, 0, SEEK_SET) == 0); }

bool OutputFile::Close() {
  const bool flushed = Check(std::fflush(file_) == 0);
  // The close runs even after a failed flush, so the handle is released and the destructor finds
  // null.
  const bool closed = Check(std::fclose(file_) == 0);
  file_ = nullptr;
  return flushed && closed;
}

}  // namespace audio
