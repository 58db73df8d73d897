// kr4host runs a source, a pass-through and a sink for two seconds on the
// real-time reference clock: 25 packets a second reach every component. The
// source delivers every packet due by the clock's time at its stop, however late
// a busy machine runs it, so the counts are bounded by the times kr4host prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "host/kr4host/tests/kr4host_test_helpers.h"
#include "media_files/tests/wav_damage.h"

namespace {

// A source of 25 packets a second, a pass-through with these properties, and a sink.
std::string SourcePassSink(const std::string& passProperties) {
  return "<Graph>\n"
         "  <Component Name='source' ProgID='Kr4Test.Source'>\n"
         "    <Property Name='Packets Per Second' Current='25'/>\n"
         "  </Component>\n"
         "  <Component Name='pass' ProgID='Kr4Test.PassThrough'>" +
         passProperties +
         "</Component>\n"
         "  <Component Name='sink' ProgID='Kr4Test.Sink'/>\n"
         "  <Connection From='source' Output='0' To='pass' Input='0'/>\n"
         "  <Connection From='pass' Output='0' To='sink' Input='0'/>\n"
         "</Graph>\n";
}

TEST(Kr4hostRun, TwoSecondsAt25PerSecondDeliverFiftyPackets) {
  Kr4hostSandbox sandbox;
  ASSERT_TRUE(sandbox.Ready());
  sandbox.Write("graph.xml", SourcePassSink(""));
  const CommandResult run = sandbox.Kr4host("run " + sandbox.Path("graph.xml") + " --seconds 2");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const size_t second = run.out.find("kr4host: 1."), ran = run.out.find("kr4host: ran ");
  ASSERT_NE(second, std::string::npos) << run.out;
  ASSERT_NE(ran, std::string::npos) << run.out;
  double atOneSeconds = 0, seconds = 0;
  int atOne = 0, source = 0, pass = 0, sink = 0;
  ASSERT_EQ(
      std::sscanf(run.out.c_str() + second, "kr4host: %lf s: source %d,", &atOneSeconds, &atOne),
      2);
  // Packets fall due at 20, 60, 100 ms...: by T seconds (printed to a tenth) at most T x 25 + 2.
  EXPECT_LE(atOne, atOneSeconds * 25 + 2) << run.out;
  ASSERT_EQ(std::sscanf(run.out.c_str() + ran, "kr4host: ran %lf s: source %d, pass %d, sink %d",
                        &seconds, &source, &pass, &sink),
            4)
      << run.out;
  // The 50 due by two seconds all arrive; a late stop lets a few more fall due.
  EXPECT_GE(source, 50) << run.out;
  EXPECT_LE(source, seconds * 25 + 2) << run.out;
  EXPECT_EQ(pass, source) << run.out;
  EXPECT_EQ(sink, source) << run.out;
  const CommandResult saved = sandbox.Run(
      "xmllint --xpath \"string(/Graph/Component[@Name='sink']/Property"
      "[@Name='Packets Received']/@Current)\" " +
      sandbox.Path("graph.xml"));
  EXPECT_EQ(std::stoi(saved.out), sink);
}

// A component at the end of the graph that received nothing wrote nothing: the run
// fails naming it, though its source delivered.
TEST(Kr4hostRun, ARunWhoseSinkReceivedNothingFails) {
  Kr4hostSandbox sandbox;
  ASSERT_TRUE(sandbox.Ready());
  sandbox.Write("graph.xml", SourcePassSink("<Property Name='Forward Packets' Current='0'/>"));
  const CommandResult run = sandbox.Kr4host("run " + sandbox.Path("graph.xml") + " --seconds 1");
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find(", sink 0\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.err, "kr4host: " + sandbox.Path("graph.xml") +
                         ": component 'sink' received no packet: it wrote nothing playable\n");
}

// kr4host started with its output in files of the sandbox, for a signal.
pid_t StartKr4host(const Kr4hostSandbox& sandbox, const std::string& graph) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, sandbox.Path("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, sandbox.Path("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string program = std::string(KR4_BIN_DIR) + "/kr4host";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("run"),
                  const_cast<char*>(graph.c_str()), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &files, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  return pid;
}

// A sandbox whose registry holds the board's device control.
void ReadyWithTheBoard(const Kr4hostSandbox& sandbox) {
  ASSERT_TRUE(sandbox.Ready());
  ASSERT_EQ(sandbox.Run(std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libKR4Control.so")
                .exitCode,
            0);
}

// The simulated board's pictures into the test sink.
constexpr const char* kBoardToSink =
    "<Graph>\n"
    "  <Component Name='board' CLSID='{9B965030-1E27-42D5-A830-896C115E82E4}'/>\n"
    "  <Component Name='sink' ProgID='Kr4Test.Sink'/>\n"
    "  <Connection From='board' Output='0' To='sink' Input='0'/>\n"
    "</Graph>\n";

// The pictures and dropped pictures on the last line of `out` that counts them; false when none.
bool LastPictures(const std::string& out, long long* captured, long long* dropped) {
  const size_t at = out.rfind("; pictures ");
  return at != std::string::npos &&
         std::sscanf(out.c_str() + at, "; pictures %lld captured, %lld dropped", captured,
                     dropped) == 2;
}

// The simulated board into the test sink, run until a progress line shows what the case is
// about, then stopped: the run counts the pictures the board delivered and the ones it dropped,
// from the pictures' media times. On the fast clock the board waits for the chain and drops none;
// a consumer that holds each picture for 60 ms, against one every 40 ms in real time, makes it
// drop some: the run says so in one line and still succeeds.
TEST(Kr4hostRun, ProgressCountsThePicturesCapturedAndDropped) {
  Kr4hostSandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(ReadyWithTheBoard(sandbox));
  const std::string graph = sandbox.Path("board.xml");
  for (const bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow consumer" : "fast clock");
    sandbox.Write("board.xml", kBoardToSink);
    setenv("KR4_BOARDS", slow ? "consumer_delay=60" : "clock=fast", 1);
    const pid_t pid = StartKr4host(sandbox, graph);
    unsetenv("KR4_BOARDS");
    ASSERT_GT(pid, 0);
    int status = 0;
    long long captured = 0, dropped = 0;
    while (!LastPictures(sandbox.Read("out"), &captured, &dropped) ||
           (slow ? dropped == 0 : captured < 25)) {  // the ctest time-out catches a hang
      ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << sandbox.Read("out") << sandbox.Read("err");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string out = sandbox.Read("out"), err = sandbox.Read("err");
    EXPECT_EQ(WEXITSTATUS(status), 0) << err;
    const size_t ran = out.find("kr4host: ran ");
    ASSERT_NE(ran, std::string::npos) << out;
    double seconds = 0;
    int board = 0, sink = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + ran,
                          "kr4host: ran %lf s: board %d, sink %d; pictures %lld captured, %lld "
                          "dropped",
                          &seconds, &board, &sink, &captured, &dropped),
              5)
        << out;
    // Periods dropped that no frame delivered carries go as packets without data, in the run's
    // course or at its end, each standing for one or more of them: the sink receives them, the
    // run counts them as drops only.
    EXPECT_GE(sink, captured) << out;
    EXPECT_LE(sink, captured + dropped) << out;
    const CommandResult saved = sandbox.Run(
        "xmllint --xpath \"string(/Graph/Component[@Name='sink']/Property"
        "[@Name='Packets Received']/@Current)\" " +
        graph);
    EXPECT_EQ(std::stoll("0" + saved.out), sink);
    const std::string warning = "kr4host: " + graph +
                                ": the machine did not keep up: " + std::to_string(dropped) +
                                " of " + std::to_string(captured + dropped) + " pictures dropped\n";
    if (slow) {
      EXPECT_GT(dropped, 0) << out;
      // The last lines a user reads: the drops, then the run's ledger with the board's count.
      const std::string ledger = "kr4host: " + graph + ": ran ";
      const size_t last = err.rfind(ledger);
      ASSERT_NE(last, std::string::npos) << err;
      EXPECT_EQ(err.rfind(warning, last), last - warning.size()) << err;
      EXPECT_NE(err.find("; pictures " + std::to_string(captured) + " captured, " +
                             std::to_string(dropped) + " dropped\n",
                         last),
                std::string::npos)
          << err;
    } else {
      EXPECT_EQ(dropped, 0) << out;
      EXPECT_EQ(err.find("did not keep up"), std::string::npos) << err;
    }
  }
}

// A board stream that carries no picture still counts its periods, by the format the board
// offers. Its deferred calls held up 3 s: no picture reaches the host in the first second, and
// the progress line counts them all the same (before, it said nothing of pictures); the 2 s
// run's periods are all captured or dropped. Its first interrupt 3 s late: the run ends
// with no picture at all, and its last line still says how many periods were dropped.
TEST(Kr4hostRun, ARunWithNoPictureCountsItsPeriods) {
  Kr4hostSandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(ReadyWithTheBoard(sandbox));
  sandbox.Write("board.xml", kBoardToSink);
  for (const bool none : {false, true}) {
    SCOPED_TRACE(none ? "no picture in the run" : "no picture in its first second");
    setenv("KR4_BOARDS", none ? "late_irq=1:3000" : "dpc_delay=3000", 1);
    const CommandResult run = sandbox.Kr4host("run " + sandbox.Path("board.xml") + " --seconds 2");
    unsetenv("KR4_BOARDS");
    long long captured = 0, dropped = 0;
    ASSERT_TRUE(LastPictures(run.out, &captured, &dropped)) << run.out;
    if (!none) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      const size_t first = run.out.find("kr4host: 1.");
      ASSERT_NE(first, std::string::npos) << run.out;
      const std::string line = run.out.substr(first, run.out.find('\n', first) - first);
      EXPECT_NE(line.find("; pictures 0 captured, 0 dropped"), std::string::npos) << run.out;
      EXPECT_EQ(captured + dropped, 50) << run.out;
      continue;
    }
    EXPECT_EQ(captured, 0) << run.out;
    EXPECT_GT(dropped, 0) << run.out;
    const std::string said = ": the machine did not keep up: " + std::to_string(dropped) + " of " +
                             std::to_string(dropped) + " pictures dropped\n";
    // Said before the run's last line, its ledger, which counts the same.
    const size_t ledger = run.err.rfind(": ran 2.0 s; pictures 0 captured, " +
                                        std::to_string(dropped) + " dropped\n");
    ASSERT_NE(ledger, std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind('\n', ledger) + 1 - said.size(), run.err.rfind(said, ledger))
        << run.err;
  }
}

// The board's run is the run of --seconds, however late the stop or the other sources' start
// come, as a starved program's may. A stop request that reaches the board late (the source
// stopped before it takes 400 ms over its stop): the run still ends at the period of --seconds,
// the stop's moment, none of the ten the board completed meanwhile. A source started after the
// board that takes 400 ms over its start: the run's time counts from the board's start, so the
// board completes no ten periods more. Either way its pictures captured and dropped are the 50
// periods of its 2 s. A process held up (SIGSTOP) across the end of its seconds: the run, and
// the time it says it ran, still end at the 2 s.
TEST(Kr4hostRun, TheBoardsRunIsTheRunOfItsSecondsHoweverLateTheStopOrAStart) {
  Kr4hostSandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(ReadyWithTheBoard(sandbox));
  const std::string board =
      "  <Component Name='board' CLSID='{9B965030-1E27-42D5-A830-896C115E82E4}'/>\n";
  // Held from half a second before the end of its seconds to a second after.
  const std::string held = "(" KR4_BIN_DIR "/kr4host run " + sandbox.Path("late.xml") +
                           " --seconds 2 & p=$!; n=0; until grep -q 'kr4host: 1\\.' " +
                           sandbox.Path("stdout") +
                           " || [ $n -ge 1200 ]; do n=$((n+1)); sleep 0.05; done; sleep 0.5; "
                           "kill -STOP $p; sleep 1.5; kill -CONT $p; wait $p)";
  const struct {
    const char* name;
    std::string components;  // in the order they start
    bool held;
  } cases[] = {
      {"a late stop",
       "  <Component Name='source' ProgID='Kr4Test.Source'>\n"
       "    <Property Name='Stop Delay' Current='400'/>\n"
       "  </Component>\n" +
           board,
       false},
      {"a late start",
       board + "  <Component Name='source' ProgID='Kr4Test.Source'>\n"
               "    <Property Name='Start Delay' Current='400'/>\n"
               "  </Component>\n",
       false},
      {"a process held up", board + "  <Component Name='source' ProgID='Kr4Test.Source'/>\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox.Write("late.xml",
                  "<Graph>\n" + c.components +
                      "  <Component Name='sink' ProgID='Kr4Test.Sink'/>\n"
                      "  <Component Name='pictures' ProgID='Kr4Test.Sink'/>\n"
                      "  <Connection From='source' Output='0' To='sink' Input='0'/>\n"
                      "  <Connection From='board' Output='0' To='pictures' Input='0'/>\n"
                      "</Graph>\n");
    const CommandResult run =
        c.held ? sandbox.Run(held)
               : sandbox.Kr4host("run " + sandbox.Path("late.xml") + " --seconds 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    long long captured = 0, dropped = 0;
    ASSERT_TRUE(LastPictures(run.out, &captured, &dropped)) << run.out;
    EXPECT_EQ(captured + dropped, 50) << run.out;
    EXPECT_NE(run.out.find("kr4host: ran 2.0 s: "), std::string::npos) << run.out;
  }
}

// Components that do not stop within 12 s of the moment (two sources whose stops take 10 s each,
// stopped before the board) end the run without saving, and say first the ledger as it stands:
// the run's span and the board's periods, captured or dropped, to the moment (the board, never
// stopped, gave no count of its own).
TEST(Kr4hostRun, TheLastResortSaysTheLedgerAsItStands) {
  Kr4hostSandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(ReadyWithTheBoard(sandbox));
  const std::string slow = "    <Property Name='Stop Delay' Current='10000'/>\n";
  sandbox.Write("stuck.xml",
                "<Graph>\n"
                "  <Component Name='first' ProgID='Kr4Test.Source'>\n" +
                    slow +
                    "  </Component>\n"
                    "  <Component Name='second' ProgID='Kr4Test.Source'>\n" +
                    slow +
                    "  </Component>\n"
                    "  <Component Name='board' CLSID='{9B965030-1E27-42D5-A830-896C115E82E4}'/>\n"
                    "  <Component Name='sink' ProgID='Kr4Test.Sink'/>\n"
                    "  <Component Name='other' ProgID='Kr4Test.Sink'/>\n"
                    "  <Component Name='pictures' ProgID='Kr4Test.Sink'/>\n"
                    "  <Connection From='first' Output='0' To='sink' Input='0'/>\n"
                    "  <Connection From='second' Output='0' To='other' Input='0'/>\n"
                    "  <Connection From='board' Output='0' To='pictures' Input='0'/>\n"
                    "</Graph>\n");
  const std::string before = sandbox.Read("stuck.xml");
  const CommandResult run = sandbox.Kr4host("run " + sandbox.Path("stuck.xml") + " --seconds 1");
  EXPECT_EQ(run.exitCode, 1) << run.err;
  const std::string prefix = "kr4host: " + sandbox.Path("stuck.xml") + ": ";
  const std::string stuck =
      prefix + "the components did not stop within 12 s; ended without saving\n";
  ASSERT_GE(run.err.size(), stuck.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - stuck.size()), stuck) << run.err;
  long long captured = 0, dropped = 0;
  const size_t ledger = run.err.rfind(prefix + "ran 1.0 s; pictures ");
  ASSERT_NE(ledger, std::string::npos) << run.err;
  ASSERT_EQ(std::sscanf(run.err.c_str() + ledger + prefix.size(),
                        "ran 1.0 s; pictures %lld captured, %lld dropped", &captured, &dropped),
            2)
      << run.err;
  EXPECT_EQ(captured + dropped, 25) << run.err;
  EXPECT_EQ(sandbox.Read("stuck.xml"), before) << "not saved";
}

// A graph with no end and no time limit stops on SIGTERM: it reports the
// signal and the packets, and saves the settings; the ctest timeout catches a hang.
TEST(Kr4hostRun, SigtermEndsAnEndlessRunAndSaves) {
  Kr4hostSandbox sandbox;
  ASSERT_TRUE(sandbox.Ready());
  sandbox.Write("endless.xml",
                "<Graph>\n"
                "  <Component Name='source' ProgID='Kr4Test.Source'>\n"
                "    <Property Name='Packets Per Second' Current='1000'/>\n"
                "  </Component>\n"
                "  <Component Name='sink' ProgID='Kr4Test.Sink'/>\n"
                "  <Connection From='source' Output='0' To='sink' Input='0'/>\n"
                "</Graph>\n");
  const pid_t pid = StartKr4host(sandbox, sandbox.Path("endless.xml"));
  ASSERT_GT(pid, 0);
  int status = 0;
  while (sandbox.Read("out").find("kr4host: 1.") == std::string::npos) {  // running for a second
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << sandbox.Read("err");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << sandbox.Read("err");
  const std::string out = sandbox.Read("out");
  EXPECT_NE(out.find("kr4host: stopped by SIGTERM\nkr4host: ran "), std::string::npos) << out;
  EXPECT_NE(sandbox.Read("endless.xml").find("Name=\"Packets Received\""), std::string::npos);
}

// A graph whose board is missing, or whose board cannot play its sound file, is refused before
// anything is captured, in one line naming the board or the file, and the graph is not saved: a
// missing board is not blamed on the multiplexer that first asks it for pictures, and an
// unplayable sound file is not a tone recorded in its place.
TEST(Kr4hostRun, TheDvdGraphNamesAMissingBoardOrItsUnplayableSoundFile) {
  Kr4hostSandbox sandbox;
  ASSERT_NO_FATAL_FAILURE(ReadyWithTheBoard(sandbox));
  ASSERT_EQ(
      sandbox.Run(std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR + "/libCorvanet.so").exitCode,
      0);
  std::ifstream example(std::string(KR4_SOURCE_DIR) + "/host/examples/dvd.xml");
  const std::string dvd((std::istreambuf_iterator<char>(example)),
                        std::istreambuf_iterator<char>());
  ASSERT_FALSE(dvd.empty());
  sandbox.Write("dvd.xml", dvd);
  const std::string graph = sandbox.Path("dvd.xml");
  const auto run = [&](const std::string& boards) {
    return sandbox.Run("cd " + sandbox.Path("") + " && KR4_BOARDS='" + boards + "' " + KR4_BIN_DIR +
                       "/kr4host run " + graph + " --seconds 2");
  };
  const CommandResult none = run("none");
  EXPECT_EQ(none.exitCode, 1) << none.err;
  EXPECT_EQ(none.err,
            "kr4host: " + graph +
                ": component 'board' found no board: ERROR: --- HARDWARE NOT FOUND ---\n");
  for (const media_test::UnplayableWav& wav : media_test::UnplayableWavs()) {
    SCOPED_TRACE(wav.name);
    const std::string file = sandbox.Path(std::string(wav.name) + ".wav");
    if (!wav.bytes.empty()) sandbox.Write(std::string(wav.name) + ".wav", wav.bytes);
    const CommandResult refused = run("clock=fast,audio=" + file);
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    const std::string option = "KR4_BOARDS: bad board option 'audio=" + file + "': ";
    EXPECT_EQ(refused.err.rfind(option, 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find(file, option.size()), std::string::npos) << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_FALSE(std::filesystem::exists(sandbox.Path("dvd.vob")));
  }
  EXPECT_EQ(sandbox.Read("dvd.xml"), dvd);
}

}  // namespace
