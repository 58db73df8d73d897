// File names of the file writers: a pattern whose '%' or '?' escapes add the
// local date ('d'), the local time ('t') or a file counter ('0').
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace sinks {

// The local time that a date or time escape reads; read afresh at each escape.
using LocalClock = std::function<std::tm()>;
std::tm LocalNow();

// "rec_%d_?t_%0.mpg" gives "rec_2005-10-10_14-05-09_007.mpg" with counter 7; an
// escape of any other character, or one that ends the pattern, adds nothing.
std::string ExpandFileName(std::string_view pattern, long counter,
                           const LocalClock& clock = LocalNow);

// True when the pattern holds a counter escape, so that each file gets a name of its own.
bool NumbersFiles(std::string_view pattern);

}  // namespace sinks
