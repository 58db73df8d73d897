// kr4venc: encodes a Y4M or raw picture file into an MPEG-1 or MPEG-2 video elementary stream.
#include "encode_run.h"
#include "media_files/standard_streams.h"
#include "options.h"

#include <cstdio>

int main(int argc, char** argv) {
  media::OwnStandardStreams("kr4venc");
  kr4venc::Options options;
  std::string message;
  if (!kr4venc::ParseOptions(argc, argv, options, message)) {
    std::fprintf(stderr, "kr4venc: %s\n", message.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kr4venc::HelpText().c_str(), stdout);
    return 0;
  }
  const int code = kr4venc::RunEncode(options, message);
  if (code != 0) std::fprintf(stderr, "kr4venc: %s\n", message.c_str());
  return code;
}
