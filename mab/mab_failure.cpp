#include "mab/mab_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "general/alarm/alarm_manager.h"
#include "general/mp4/mp4_movie.h"
#include "general/util/result_codes.h"
#include "media_files/output_file.h"
#include "media_files/run_files.h"
#include "media_files/stop_deadline.h"

namespace mab_failure {

namespace {

constexpr int32_t kFileLibrary = 2;  // the module of the MP4 file library's codes
constexpr std::chrono::seconds kProbeWait{1};
constexpr int32_t kEngineError = 2001;  // the alarm each of the engine's failures raises

}  // namespace

std::string EngineMessage(const char* step, int32_t code) {
  return std::string(step) + " failed: " + MAB_getErrorMessage(code) + " (" + std::to_string(code) +
         ")";
}

bool IsFileFailure(int32_t code) {
  return code == MAB_ERR_MP4_FILE || (code >> 16) == kFileLibrary;
}

namespace {

// One byte appended and taken off again, on the descriptor itself: a stdio buffer left to a
// probe that never returns would be flushed again by the program's exit. It is made under the
// writers' lock, and a file it made is removed before the lock goes: a file another writer holds
// is left as it is (the byte taken off again could cut its data).
std::string ProbeWrite(const std::string& path) {
  struct stat there {};
  const bool existed = stat(path.c_str(), &there) == 0;
  const int fd = media::OpenHeld(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK);
  if (fd < 0 && errno == EWOULDBLOCK) return "another program is writing it";
  if (fd < 0 && errno == ENXIO && existed && S_ISFIFO(there.st_mode)) return "nothing reads it";
  if (fd < 0) return std::strerror(errno);
  if (std::string input = media::InputRefusal(fd, path); !input.empty()) {
    close(fd);
    return input;  // not even a byte appended to it
  }
  struct stat before {};
  const bool regular = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  errno = 0;
  const bool wrote = write(fd, "", 1) == 1;
  const int error = errno != 0 ? errno : EIO;
  if (wrote && regular && ftruncate(fd, before.st_size) != 0) std::perror(path.c_str());
  if (!existed) unlink(path.c_str());  // the probe leaves nothing it made
  close(fd);
  return wrote ? std::string() : std::strerror(error);
}

}  // namespace

// The probe runs on a thread of its own: a disk that takes nothing (a frozen file system) holds
// it, not the failure it explains. Its wait keeps to the stop's deadline.
std::string WriteProblem(const std::string& path) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> reason = answer->get_future();
  std::thread([path, answer] { answer->set_value(ProbeWrite(path)); }).detach();
  const media::Deadline now = std::chrono::steady_clock::now();
  if (reason.wait_until(std::min(now + kProbeWait, media::StopDeadlineFrom(now))) ==
      std::future_status::timeout)
    return "the disk takes no data";
  return reason.get();
}

std::string MovieProblem(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)))
    return "an MP4 output must be a file it can seek in";
  const std::string failure = mp4::FileFailure(path);
  return failure.empty() ? WriteProblem(path) : failure;
}

class SdpFileWatch::Listener final : public ALA_AlarmListener {
 public:
  explicit Listener(std::atomic<bool>& failed) : failed_(failed) {}
  // The engine's texts: "Failed to open the sdp file ...", "Failed to write in the sdp file ...".
  void onAlarm(const ALA_AlarmRecord& record) override {
    if (record.id == kEngineError && std::strstr(record.information, " the sdp file ") != nullptr)
      failed_ = true;
  }

 private:
  std::atomic<bool>& failed_;
};

SdpFileWatch::SdpFileWatch() : listener_(std::make_unique<Listener>(failed_)) {
  MAB_addAlarmListener(listener_.get());
}

SdpFileWatch::~SdpFileWatch() { MAB_removeAlarmListener(listener_.get()); }

}  // namespace mab_failure
