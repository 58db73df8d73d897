// kr4mab: encodes a Y4M picture file, with a WAV sound file beside it, or what the engine's
// own capture devices deliver, through the MPEG-4 engine into an MP4 file and/or an RTP
// session.
#include <cstdio>
#include <string>

#include "capture.h"
#include "media_files/standard_streams.h"
#include "options.h"
#include "session.h"

int main(int argc, char** argv) {
  media::OwnStandardStreams("kr4mab");
  kr4mab::Options options;
  std::string message;
  if (argc < 2) {
    std::fputs(
        "kr4mab: needs an input, --video IN.y4m or --capture, and an output, --mp4 OUT.mp4 "
        "or --rtp ADDR:PORT (see --help)\n",
        stderr);
    return 2;
  }
  if (!kr4mab::ParseOptions(argc, argv, options, message)) {
    std::fprintf(stderr, "kr4mab: %s\n", message.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kr4mab::HelpText().c_str(), stdout);
    return 0;
  }
  const int code =
      options.capture ? kr4mab::RunCapture(options, message) : kr4mab::RunSession(options, message);
  if (code != 0) std::fprintf(stderr, "kr4mab: %s\n", message.c_str());
  return code;
}
