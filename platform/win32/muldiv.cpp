#include <cstdlib>
#include <limits>

#include "win32/types.h"

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t product = int64_t(a) * b;
  // Round half away from zero, the sign taken from the true quotient.
  int64_t half = std::llabs(c) / 2;
  bool negative = (product < 0) != (c < 0);
  int64_t magnitude = (std::llabs(product) + half) / std::llabs(c);
  int64_t result = negative ? -magnitude : magnitude;
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min())
    return -1;
  return int(result);
}
