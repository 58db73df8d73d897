// kr4grab's command line.
#pragma once

#include <string>

namespace kr4grab {

struct Options {
  int every = 1;  // "Image Distance"
  int field = 0;  // "Image Field": 0 top, 1 bottom, 2 both
  int width = 720, height = 540;
  bool grey = false;  // "RGB24 Gray"
  bool help = false;
  std::string input, pattern;
};

// False with one line in `message` for anything that is not a usable command line.
bool ParseOptions(int argc, char** argv, Options& options, std::string& message);
const char* Usage();

}  // namespace kr4grab
