/*
 * Maps each output file into memory, lets the stream surveys read its spans, and words the result
 * against the run's span. SurveyOutputs has to come before Lacks and LedgerLine: both only read
 * the stored FileHolding, whose defaults would make an output count as not written. Lack decides
 * what is too short, while LedgerLine reports what was found without judging it.
 */
#include "media_files/run_ledger.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "media_files/internal/stream_survey.h"

namespace media {
namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// The file's name without its folder: the line names the run's files as the graph does.
std::string FileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// What the output lacks of the run's span, or "" when it holds all of it.
std::string Lack(const LedgerOutput& output, double runSeconds) {
  if (!output.holds.exists) return "it was not written";
  std::string lacks;
  for (int kind = 0; kind < kStreamKinds; ++kind) {
    // A format no survey could read is passed over, since its spans are unknown rather than
    // missing.
    if (!output.wants[kind] || !output.holds.surveyed) continue;
    const double held = output.holds.seconds[kind];
    const std::string name = StreamName(static_cast<StreamKind>(kind));
    std::string lack;
    // Negative means no such stream, so it is tested before the span. With a run of 60.0 s the
    // limit is 59.9: 59.95 passes, 59.5 is reported as "59.5 s of video of the run's 60.0 s".
    if (held < 0) lack = "no " + name + " stream";
    else if (held < runSeconds - kSpanAllowance)
      lack = Seconds(held) + " of " + name + " of the run's " + Seconds(runSeconds);
    if (!lack.empty()) lacks += (lacks.empty() ? "" : ", ") + lack;
  }
  return lacks.empty() ? "" : "it holds " + lacks;
}

}  // namespace

const char* StreamName(StreamKind kind) { return kind == StreamKind::kVideo ? "video" : "audio"; }

FileHolding SurveyFile(const std::string& path) {
  FileHolding holding;
  // Never waiting on a pipe's writer: what is not a regular file exists, and is not read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat status {};
  if (fd < 0) return holding;
  holding.exists = true;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return holding;
  }
  holding.bytes = static_cast<std::uint64_t>(status.st_size);
  holding.surveyed = holding.bytes == 0;  // an empty file holds no stream
  // mmap refuses a length of zero, so an empty file takes the failure's return below, already
  // marked as surveyed.
  void* mapped =
      holding.bytes == 0 ? MAP_FAILED : mmap(nullptr, holding.bytes, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid without its descriptor, so closing here covers both the failed and the
  // mapped path.
  close(fd);
  if (mapped == MAP_FAILED) return holding;
  const auto* data = static_cast<const std::uint8_t*>(mapped);
  // The first survey to return true ends the chain; when none does, surveyed stays false and the
  // size is still reported.
  holding.surveyed = survey::Mp4Spans(data, holding.bytes, holding.seconds) ||
                     survey::WavSpan(data, holding.bytes, holding.seconds) ||
                     survey::MpegSpans(data, holding.bytes, holding.seconds);
  munmap(mapped, holding.bytes);
  return holding;
}

void SurveyOutputs(RunLedger& ledger) {
  for (LedgerOutput& output : ledger.outputs) output.holds = SurveyFile(output.path);
}

std::vector<std::string> Lacks(const RunLedger& ledger) {
  std::vector<std::string> lines;
  for (const LedgerOutput& output : ledger.outputs)
    if (const std::string lack = Lack(output, ledger.seconds); !lack.empty())
      lines.push_back(output.path + " lacks the run: " + lack);
  return lines;
}

std::string LedgerLine(const RunLedger& ledger) {
  std::string line = "ran " + Seconds(ledger.seconds);
  if (ledger.pictures)
    line += "; pictures " + std::to_string(ledger.captured) + " captured, " +
            std::to_string(ledger.dropped) + " dropped";
  for (const LedgerOutput& output : ledger.outputs) {
    line += "; " + FileName(output.path) + ":";
    if (!output.holds.exists) {
      line += " none";
      continue;
    }
    std::string streams;
    for (int kind = 0; kind < kStreamKinds; ++kind)
      if (output.holds.seconds[kind] >= 0)
        streams += std::string(streams.empty() ? " " : ", ") +
                   StreamName(static_cast<StreamKind>(kind)) + " " +
                   Seconds(output.holds.seconds[kind]);
    // Only a surveyed file may be said to have no stream; an unread format shows its size alone,
    // as in "a.bin: (120 bytes)".
    if (output.holds.surveyed && streams.empty()) streams = " no stream";
    line += streams + " (" + std::to_string(output.holds.bytes) + " bytes)";
  }
  return line;
}

}  // namespace media
