#pragma once

#include <cstdint>

namespace venc {

// The caller's timing object: the encoder takes the processor speed from it
// and starts it when a run with adaptive size opens.
class LimitedChrono {
 public:
  virtual ~LimitedChrono() = default;
  virtual void Start() = 0;
  virtual std::uint64_t ElapsedMicroseconds() = 0;
  virtual std::uint32_t TicksPerMicrosecond() = 0;
};

}  // namespace venc
