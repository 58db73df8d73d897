// kr4grab: grabs still images from a 4:2:2 Y4M through the image encoder and the incremental
// file writer, one BMP file per grabbed picture.
#include <cstdio>

#include "com/runtime.h"
#include "grab.h"
#include "media_files/standard_streams.h"
#include "options.h"

int main(int argc, char** argv) {
  media::OwnStandardStreams("kr4grab");
  kr4grab::Options options;
  std::string message;
  if (!kr4grab::ParseOptions(argc, argv, options, message)) {
    std::fprintf(stderr, "kr4grab: %s\n", message.c_str());
    return 2;
  }
  if (options.help) {
    std::printf("%s\n", kr4grab::Usage());
    return 0;
  }
  CoInitialize(nullptr);
  const int code = kr4grab::RunGrab(options, message);
  CoUninitialize();
  std::fprintf(code == 0 ? stdout : stderr, "%s%s\n",
               code == 0 ? "" : "kr4grab: ", message.c_str());
  return code;
}
