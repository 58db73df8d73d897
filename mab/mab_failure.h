// What a host tells when the engine fails: the engine's message for a result, whether the
// result is its output file's, and the system's reason, which the engine's codes do not carry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace mab_failure {

// "<step> failed: <the engine's text> (<code>)".
std::string EngineMessage(const char* step, int32_t code);
// The MP4 file could not be made (27) or its library failed writing it (module 2).
bool IsFileFailure(int32_t code);
// The system's reason why path cannot be made or take more bytes, or empty: one byte is
// appended and taken off again, unless another writer holds the file; a file the probe made is
// removed. A disk that takes nothing within a second says so.
std::string WriteProblem(const std::string& path);
// The same for an MP4 file, which must be one it can seek in (a FIFO is refused, never opened):
// the reason its writer gave when it failed in this process comes first (a full disk, a disk
// that took nothing until the stop's deadline, whose writer may still hold the file).
std::string MovieProblem(const std::string& path);

// Whether the engine reported, from the watch's making on, that it could not make or write its
// SDP file: the start goes on without it when it announces the session, and only its alarm says
// so. Made after the engine (whose alarms it listens to) and ended before it.
class SdpFileWatch {
 public:
  SdpFileWatch();
  ~SdpFileWatch();
  SdpFileWatch(const SdpFileWatch&) = delete;
  SdpFileWatch& operator=(const SdpFileWatch&) = delete;
  bool Failed() const { return failed_; }

 private:
  class Listener;
  std::atomic<bool> failed_{false};
  std::unique_ptr<Listener> listener_;
};

}  // namespace mab_failure
