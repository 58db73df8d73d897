/*
 * Holds the one list of kernel roles, prints sample arrays for failure reports, times a call and
 * fills test input from the seeded generator of the Context.
 */
#include <chrono>
#include <sstream>

#include "tests/kernels/checker.h"

namespace kcheck {

// Built on the first call, so it exists whenever a role is added; the same list is returned each
// time.
std::vector<Role>& Registry() {
  static std::vector<Role> roles;
  return roles;
}

template <class T>
static std::string DumpValues(const T* p, int count) {
  std::ostringstream out;
  // The cast prints a uint8_t as a number, not as a character.
  for (int i = 0; i < count; ++i) out << (i ? " " : "") << static_cast<int>(p[i]);
  return out.str();
}

std::string Dump(const uint8_t* p, int count) { return DumpValues(p, count); }
std::string Dump(const int16_t* p, int count) { return DumpValues(p, count); }
std::string Dump(const int32_t* p, int count) { return DumpValues(p, count); }
std::string Dump(const uint16_t* p, int count) { return DumpValues(p, count); }

double NanosecondsPerCall(const std::function<void()>& call) {
  using Clock = std::chrono::steady_clock;
  long calls = 0;
  const auto start = Clock::now();
  auto now = start;
  while (now - start < std::chrono::milliseconds(20)) {
    // The clock is read once per 1000 calls, and the real elapsed time is divided, so overshooting
    // 20 ms does no harm.
    for (int i = 0; i < 1000; ++i) call();
    calls += 1000;
    now = Clock::now();
  }
  return std::chrono::duration<double, std::nano>(now - start).count() / static_cast<double>(calls);
}

void FillPixels(Context& ctx, uint8_t* p, int count, int mode) {
  // The limit of 254 keeps base + 1 within a byte in mode 4.
  const int base = ctx.Uniform(0, 254);
  uint64_t bits = 0;
  for (int i = 0; i < count; ++i) {
    // One 64-bit draw serves eight bytes.
    if ((i & 7) == 0) bits = ctx.rng();
    const uint8_t random = static_cast<uint8_t>(bits >> (8 * (i & 7)));
    switch (mode) {
      case 1:
        p[i] = 0;
        break;
      case 2:
        p[i] = 255;
        break;
      case 3:
        p[i] = (i & 1) ? 255 : 0;
        break;
      case 4:
        p[i] = static_cast<uint8_t>(base + (random & 1));
        break;
      default:
        p[i] = random;
        break;
    }
  }
}

}  // namespace kcheck
