// The run's ledger, checked before a program's last word: the run's span (from its start to its
// stop's moment, on the board's clock), its pictures captured and dropped, and what each output
// really holds, by stream, in time, as read from the file itself: a thread that never ran reports
// nothing, and the file still says what it lacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace media {

enum class StreamKind { kVideo, kAudio };
inline constexpr int kStreamKinds = 2;
const char* StreamName(StreamKind kind);

// What a file holds, read from its bytes: MPEG program and system streams (the PTS span of each
// elementary stream), transport streams (the same by PES), MP4 (each track's duration; none
// before its index is written) and WAV (its samples).
struct FileHolding {
  bool exists = false;
  bool surveyed = false;  // a format read here (else only its size is known)
  std::uint64_t bytes = 0;
  double seconds[kStreamKinds] = {-1, -1};  // per StreamKind; -1 without such a stream
};
FileHolding SurveyFile(const std::string& path);

// An output the run writes and the streams it is to hold (those the run's sources feed it).
struct LedgerOutput {
  std::string path;
  bool wants[kStreamKinds] = {false, false};
  FileHolding holds;
};

struct RunLedger {
  double seconds = 0;     // the run's span
  bool pictures = false;  // the run captures pictures (a board's periods)
  long long captured = 0, dropped = 0;
  std::vector<LedgerOutput> outputs;
};

// How far short of the run's span a stream may end: its last picture's or sound frame's time,
// which a file's time stamps do not show, with room for both.
inline constexpr double kSpanAllowance = 0.1;

// Reads what each of the ledger's outputs holds now.
void SurveyOutputs(RunLedger& ledger);
// One line per output that does not hold the run's span of each of its streams, naming the file
// and what it lacks; none when every output holds it.
std::vector<std::string> Lacks(const RunLedger& ledger);
// The ledger in one line: "ran 60.0 s; pictures 1500 captured, 0 dropped; dvd.vob: video
// 60.0 s, audio 60.0 s (41234432 bytes)".
std::string LedgerLine(const RunLedger& ledger);

}  // namespace media
