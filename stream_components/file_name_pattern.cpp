/*
 * Expands a pattern in one pass from left to right: ordinary characters are copied, and each
 * escape is replaced by the text a helper returns. The clock is passed in, which lets the test for
 * a counter escape expand one pattern twice at the same time.
 */
#include "stream_components/file_name_pattern.h"

#include <cstdio>

namespace sinks {

namespace {

// Two digits are a minimum width, so a year keeps all four: 2005, 10, 10 gives "2005-10-10".
std::string Triple(int first, int second, int third) {
  char text[48];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", first, second, third);
  return text;
}

std::string Escape(char selector, long counter, const LocalClock& clock) {
  switch (selector) {
    case 'd':
    case 'D': {
      const std::tm now = clock();
      // tm_year counts from 1900 and tm_mon from 0.
      return Triple(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    }
    case 't':
    case 'T': {
      const std::tm now = clock();
      return Triple(now.tm_hour, now.tm_min, now.tm_sec);
    }
    case '0': {
      char text[24];
      // Pads to three digits without cutting: 7 gives "007", 1234 stays "1234".
      std::snprintf(text, sizeof text, "%03ld", counter);
      return text;
    }
    default:
      return {};
  }
}

}  // namespace

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string ExpandFileName(std::string_view pattern, long counter, const LocalClock& clock) {
  std::string name;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // The character after the mark is consumed too, so "%%" adds nothing.
    if (c != '%' && c != '?') {
      name += c;
    } else if (++i < pattern.size()) {
      name += Escape(pattern[i], counter, clock);
    }
  }
  return name;
}

bool NumbersFiles(std::string_view pattern) {
  // With a running clock, a time escape could differ between the two calls and pass for a counter.
  const LocalClock fixed = [] { return std::tm{}; };
  return ExpandFileName(pattern, 0, fixed) != ExpandFileName(pattern, 1, fixed);
}

}  // namespace sinks
