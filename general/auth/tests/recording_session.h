// A session for tests: its streams keep what they are given in one log per session, and any
// operation can be told to fail with a code.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "general/auth/au_output.h"

namespace autest {

// The atomics let two threads be caught inside at once. The vectors are plain, so they rely on the
// callers being serialized.
struct SessionLog {
  std::vector<uint8_t> bytes;  // every unit's bytes, in arrival order
  std::vector<std::string> calls;
  // Number of writeAU calls now running in the session's streams.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
};

// 0 means success. Tests fill these by position, so a new field belongs at the end.
struct FailCodes {
  int open = 0, write = 0, close = 0, stats = 0, configure = 0;
};

// Calls are logged even when they are told to fail, so a test can tell a failed call from one that
// never came.
class RecordingStream : public AU_OutputStream {
 public:
  RecordingStream(SessionLog* log, uint32_t esId, FailCodes fail)
      : log_(log), esId_(esId), fail_(fail) {}
  ~RecordingStream() override { log_->calls.push_back("delete " + std::to_string(esId_)); }
  int open(const AU_DecoderConfig*) override { return Note("open", fail_.open); }
  int writeAU(const AU_AccessUnit* unit) override {
    // fetch_add answers the count before the addition: 0 for a lone writer, 1 when another is
    // still inside. The flag is never reset, so one overlap is enough.
    if (log_->inside.fetch_add(1)) log_->overlapped = true;
    // Copied slowly so that a second writer inside the session would show.
    for (uint32_t i = 0; i < unit->size; ++i) {
      log_->bytes.push_back(unit->data[i]);
      if (i % 16 == 0) std::this_thread::yield();
    }
    log_->inside.fetch_sub(1);
    // The bytes stay in the log even with a failure code, and no entry is added to the calls.
    return fail_.write;
  }
  int close() override { return Note("close", fail_.close); }
  int getStats(uint32_t stats[AU_STATS_WORDS]) override {
    for (uint32_t i = 0; i < AU_STATS_WORDS; ++i) stats[i] = esId_;
    return fail_.stats;
  }
  int configure(const AU_DecoderConfig*) override { return Note("configure", fail_.configure); }

 private:
  int Note(const char* call, int code) {
    log_->calls.push_back(std::string(call) + " " + std::to_string(esId_));
    return code;
  }

  SessionLog* log_;
  uint32_t esId_;
  FailCodes fail_;
};

// The stream codes are copied into each stream the session creates.
struct SessionFailCodes {
  int open = 0, createStream = 0, close = 0, duration = 0;
  FailCodes stream;
};

class RecordingSession : public AU_OutputSession {
 public:
  RecordingSession(std::shared_ptr<SessionLog> log, SessionFailCodes fail = {})
      : log_(std::move(log)), fail_(fail) {}
  ~RecordingSession() override {
    // Cleared by hand so that the "delete" entries come before "session deleted"; left to member
    // destruction, they would come after it.
    streams_.clear();
    log_->calls.push_back("session deleted");
  }
  int open() override { return Note("session open", fail_.open); }
  int createStream(const AU_StreamInfo* info, AU_OutputStream** stream) override {
    // Refuses before a stream exists, leaving the caller's pointer untouched.
    if (fail_.createStream) return fail_.createStream;
    // Held by unique_ptr so that the pointers handed out stay valid when the vector grows.
    streams_.push_back(std::make_unique<RecordingStream>(log_.get(), info->esId, fail_.stream));
    *stream = streams_.back().get();
    return 0;
  }
  int setProfileLevels(const uint8_t levels[5]) override {
    return Note("levels " + std::to_string(levels[3]), 0);
  }
  int setDuration(int64_t duration) override {
    return Note("duration " + std::to_string(duration), fail_.duration);
  }
  int close() override { return Note("session close", fail_.close); }
  size_t StreamCount() const { return streams_.size(); }

 private:
  int Note(const std::string& call, int code) {
    log_->calls.push_back(call);
    return code;
  }

  // Declared before the streams, which hold it as a raw pointer, so it is destroyed after them.
  std::shared_ptr<SessionLog> log_;
  SessionFailCodes fail_;
  std::vector<std::unique_ptr<RecordingStream>> streams_;
};

}  // namespace autest
