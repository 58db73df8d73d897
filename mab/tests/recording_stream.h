// An output stream for the encoder components' tests: keeps a copy of every unit written.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "general/auth/au_output.h"

namespace mabtest {

class RecordingStream : public AU_OutputStream {
 public:
  struct Unit {
    int64_t cts;
    int64_t dts;
    std::vector<uint8_t> bytes;
  };
  int open(const AU_DecoderConfig*) override { return 0; }
  int writeAU(const AU_AccessUnit* unit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refusal_ != 0 && units_.size() >= kept_) return refusal_;
    units_.push_back({unit->cts, unit->dts, {unit->data, unit->data + unit->size}});
    return 0;
  }
  // Answers code to every unit after the first `kept`, as a failing output does.
  void refuseAfter(size_t kept, int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = kept;
    refusal_ = code;
  }
  int close() override { return 0; }
  int getStats(uint32_t*) override { return 0; }
  int configure(const AU_DecoderConfig*) override { return 0; }
  std::vector<Unit> units() {
    std::lock_guard<std::mutex> lock(mutex_);
    return units_;
  }

 private:
  std::mutex mutex_;
  std::vector<Unit> units_;
  size_t kept_ = 0;
  int refusal_ = 0;
};

}  // namespace mabtest
