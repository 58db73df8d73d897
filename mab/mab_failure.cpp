#include "mab/mab_failure.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "general/util/result_codes.h"

namespace mab_failure {

namespace {

constexpr int32_t kFileLibrary = 2;  // the module of the MP4 file library's codes

}  // namespace

std::string EngineMessage(const char* step, int32_t code) {
  return std::string(step) + " failed: " + MAB_getErrorMessage(code) + " (" + std::to_string(code) +
         ")";
}

bool IsFileFailure(int32_t code) {
  return code == MAB_ERR_MP4_FILE || (code >> 16) == kFileLibrary;
}

std::string WriteProblem(const std::string& path) {
  struct stat there {};
  const bool existed = stat(path.c_str(), &there) == 0;
  FILE* file = std::fopen(path.c_str(), "ab");
  if (!file) return std::strerror(errno);
  struct stat before {};
  const bool regular = fstat(fileno(file), &before) == 0 && S_ISREG(before.st_mode);
  // A file another writer holds is left as it is: the byte taken off again could cut its data.
  if (regular && flock(fileno(file), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    std::fclose(file);
    return "another program is writing it";
  }
  errno = 0;
  const bool wrote = std::fputc(0, file) != EOF && std::fflush(file) == 0;
  const int error = errno;
  if (wrote && regular && ftruncate(fileno(file), before.st_size) != 0) std::perror(path.c_str());
  std::fclose(file);
  if (!existed) std::remove(path.c_str());  // the probe leaves nothing it made
  return wrote ? std::string() : std::strerror(error);
}

}  // namespace mab_failure
