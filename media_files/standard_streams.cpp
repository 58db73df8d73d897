#include "media_files/standard_streams.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace media {
namespace {

const char* g_tool = nullptr;

// Why a stream that failed takes no more, asked of its descriptor: what a write of nothing
// meets (a device that takes nothing, a descriptor that is closed), else a pipe or a socket
// whose reader went away. An unbuffered stream (standard error) keeps no reason of its own.
int WhyNotWritten(int fd) {
  if (write(fd, "", 0) < 0) return errno;
  pollfd state{fd, POLLOUT, 0};
  if (poll(&state, 1, 0) == 1 && (state.revents & (POLLERR | POLLHUP)) != 0) return EPIPE;
  return EIO;
}

// 0 when all that was written to the stream reached it, else the reason. A buffered stream keeps
// what it could not write, so its last flush meets the reason again.
int Lost(std::FILE* stream, int fd) {
  errno = 0;
  if (std::fflush(stream) != 0) return errno != 0 ? errno : WhyNotWritten(fd);
  return std::ferror(stream) ? WhyNotWritten(fd) : 0;
}

// At the exit: the stream still open says what the other lost. Past this point nothing is
// written, so a run that lost words ends here, with exit 1 unless it failed already.
void SayWhatWasLost(int status, void*) {
  const int out = Lost(stdout, STDOUT_FILENO);
  const int err = Lost(stderr, STDERR_FILENO);
  if (out == 0 && err == 0) return;
  if (err == 0) {
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", g_tool, std::strerror(out));
  } else if (out == 0) {
    std::printf("%s: cannot write standard error: %s\n", g_tool, std::strerror(err));
    std::fflush(stdout);
  }
  _exit(status != 0 ? status : 1);
}

}  // namespace

void OwnStandardStreams(const char* tool) {
  if (g_tool != nullptr) return;
  g_tool = tool;
  // A write to a pipe nobody reads fails with EPIPE, where the check above finds it; so does
  // every output file's (OutputFile reports it), in this program and the libraries it loads.
  std::signal(SIGPIPE, SIG_IGN);
  on_exit(SayWhatWasLost, nullptr);
}

}  // namespace media
