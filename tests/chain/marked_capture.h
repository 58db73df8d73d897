// A board fed with 60 s of marked media, run through the example graphs by kr4host.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "tests/chain/chain_judges.h"

namespace chain_test {

// Written once per process: a 60 s clip whose pictures 0, 25, 50... (every second) are
// white, a WAV with a 5 ms burst at the same moments, and a WAV whose every stereo frame
// gives its own number (left + 16384, plus right + 16384 times 32768).
struct MarkedMedia {
  std::string clip, clicks, counter;
};
const MarkedMedia& Media();
// The same marks in a 16 s camera-like clip (360x288, a moving scene with grain that changes
// every picture, costly to code as a camera's pictures are) and in music that never falls
// silent; no counter.
const MarkedMedia& CameraMedia();

// `libraries` (file names in the build's library folder, kr4reg's order) registered in the
// registry file `registry`: kr4reg runs once per process for each list, and each other call
// copies the registry it wrote. Its exit and what it said.
audio_test::CommandResult RegisterOnce(const std::string& registry, const std::string& libraries);
// The example graph (host/examples or examples) copied into `dir` and run there by kr4host
// for `seconds` with these boards, every component library registered; `wrapper` goes before
// the kr4host command.
audio_test::CommandResult RunGraph(const audio_test::TempDir& dir, const std::string& graph,
                                   const std::string& boards, int seconds,
                                   const std::string& wrapper = "");
// Runs `command`, whose last step execs the program it watches, with its output and errors
// read as they come: once `reached` says so of all it has said, or `limitSeconds` have passed
// (only a hang takes that long), the program is sent `signal`. Its exit and all it said.
audio_test::CommandResult RunUntil(const std::string& command, int signal,
                                   const std::function<bool(const std::string& said)>& reached,
                                   int limitSeconds);
// The pictures the last progress line says were captured, -1 when it says none.
int CapturedPictures(const std::string& output);
// The pictures it says the board dropped (a machine that did not keep up in real time).
int DroppedPictures(const std::string& output);

struct MarkedCase {
  const char* graph;
  const char* output;
  const char* model;
};
void PrintTo(const MarkedCase& c, std::ostream* out);
// An MPEG-1/2 coder repeats a picture in a dropped one's place; an MP4 file leaves its time.
bool RepeatsDrops(const MarkedCase& c);
// Expects the file to hold a picture for each of the run's periods where the graph repeats
// drops, else the pictures captured, the last of them once more over drops at the run's end
// (the MP4's last picture lasts to the run's end).
void ExpectThePicturesOfTheRun(const MarkedCase& c, const Marks& marks, int captured, int periods);
// Expects the decoded sound to last the run of `seconds`: no frame short, and past it no more
// than the MPEG audio coder's delay and its last frame, padded.
void ExpectTheSoundOfTheRun(const Marks& marks, int seconds);

// A loaded machine: `stress` with these arguments on `processors` (a taskset list; empty, the
// first two this process may run on), started first, and the run on the same ones at `nice`
// (above this process's own). A load that ends before the run fails the test.
struct Load {
  std::vector<std::string> stress;
  int nice = 0;
  std::string processors;
};
audio_test::CommandResult RunLoaded(const audio_test::TempDir& dir, const std::string& graph,
                                    const std::string& boards, int seconds, const Load& load);
// Several graphs at once beside one load (its nice unused: each graph's own), each in its folder:
// beside a load that takes nearly all of the processors, each gets nearly the share it would get
// alone, and the runs take the time of the longest. Their results in the graphs' order.
struct LoadedGraph {
  const audio_test::TempDir* dir;
  std::string graph, boards;
  int nice = 0;
};
std::vector<audio_test::CommandResult> RunLoadedTogether(const std::vector<LoadedGraph>& graphs,
                                                         int seconds, const Load& load);

enum class Clock { kFast, kReal };
// A disk that stalls: the graph's file is a FIFO whose reader copies it out, pausing for
// `pauseSeconds` once `afterSeconds` have passed since the writer opened it. With
// `frozenDisk`, the file is on a file system frozen for that time instead (skipped where none
// can be mounted). With `freeze`, a starved machine instead: the whole kr4host process stopped
// (SIGSTOP) for that time. Or a loaded machine: `stress` on the two processors kr4host runs on.
struct Stall {
  int afterSeconds = 0, pauseSeconds = 0;
  bool freeze = false, stress = false, frozenDisk = false;
};
// What runs a command (put after it) in the background, stops it (SIGSTOP) for the stall's
// pause once its `afterSeconds` have passed and lets it go on; empty without `freeze`.
std::string Freezing(Stall stall);
// The stereo frames of a WAV the board captured from the counter WAV: each one's number in
// it, -1 for a silent one.
std::vector<int64_t> CounterFrames(const std::string& wav);
// Runs the graph on a board fed with the marked media and judges its file by ffmpeg's decode:
// every captured picture in it once, repeats only in dropped pictures' places, a mark every
// second (counted in pictures when none was dropped), the first on the file's first picture,
// each click at one offset (within 3 ms) from its picture; only a stalled or loaded run may
// lose a click, with the sound the board wrote over before the host took it. With a stall, the run
// also ends on time and succeeds, every frame period of it is a picture captured or a drop
// counted (no allowance, none twice), the file holds every period (a drop repeated where the
// coder repeats) and the sound of the whole run, and the sound said lost lies within it; the same
// beside a load. The marks, for comparing.
Marks RunAndJudge(const MarkedCase& c, int seconds, Clock clock = Clock::kFast, Stall stall = {});

}  // namespace chain_test
