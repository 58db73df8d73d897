// Every tool answers --help with its usage on standard output and exit 0, its parser takes
// each option the usage names, and it refuses one the usage does not name in one line that
// names it, with exit 2; none of these failed runs leaves an empty file behind.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

extern char** environ;

namespace {

// "{tmp}" in an argument stands for the case's own folder, "{media}" for the inputs' folder.
constexpr std::string_view kTmp = "{tmp}", kMedia = "{media}";

std::string Filled(std::string text, std::string_view placeholder, const std::string& folder) {
  if (const size_t at = text.find(placeholder); at != std::string::npos)
    text.replace(at, placeholder.size(), folder);
  return text;
}

// What stderr says when the parser refuses an option.
constexpr std::string_view kRefusal = "unknown option ";

struct ToolCase {
  const char* tool;
  // Ahead of the option under test (a command word), then after it: a command line the tool
  // takes but fails at once, on an input that is not there, so that no case does real work.
  std::vector<std::string> before, after;
  // A value the parser takes for each option of the usage that takes one.
  std::map<std::string, std::string> values;
  const char* unknown = "--no-such-option";
};
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.tool; }

struct Result {
  std::string command;
  int status = -1;  // the exit code, -1 when the tool did not exit
  std::string out, err;
};

std::string Text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// This process's environment with `changes` made: "NAME=VALUE" sets NAME, "NAME" unsets it.
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    if (std::none_of(changes.begin(), changes.end(),
                     [&](const std::string& change) { return name(change) == name(text); }))
      entries.push_back(text);
  }
  for (const std::string& change : changes)
    if (change.find('=') != std::string::npos) entries.push_back(change);
  return entries;
}

// One run of a tool, started at once and awaited later, so that a case's runs overlap. Its
// output goes to files in `logs`; "{tmp}" in its arguments stands for `dir`.
class ToolRun {
 public:
  // A run that has not ended by then is killed: only a hang takes this long.
  static constexpr std::chrono::seconds kLimit{40};

  // Standard output goes to `output` when one is given (a device, say), else to the logs.
  ToolRun(const std::string& tool, const std::vector<std::string>& args, const std::string& dir,
          const std::string& logs, const std::string& name,
          const std::vector<std::string>& environment = {}, const std::string& output = "")
      : out_(logs + "/" + name + ".out"), err_(logs + "/" + name + ".err") {
    result_.command = tool;
    const std::string program = std::string(KR4_BIN_DIR) + "/" + tool;
    std::vector<std::string> words;
    for (const std::string& arg : args) {
      words.push_back(Filled(arg, kTmp, dir));
      result_.command += " " + words.back();
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = Environment(environment);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO,
                                     output.empty() ? out_.c_str() : output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }

  Result Wait() {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    pid_t ended = 0;
    while (pid_ > 0 && (ended = waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0 && pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      result_.command +=
          " (killed: it did not end within " + std::to_string(kLimit.count()) + " s)";
    } else if (ended == pid_ && WIFEXITED(status)) {
      result_.status = WEXITSTATUS(status);
    }
    result_.out = Text(out_);
    result_.err = Text(err_);
    return result_;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  Result result_;
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
  return os << r.command << " (exit " << r.status << ")\nstdout: " << r.out
            << "\nstderr: " << r.err;
}

// The options a usage text names: each -x, --word or /x standing alone as a word.
std::set<std::string> NamedOptions(const std::string& usage) {
  static const std::regex kOption(
      R"([\s\[(|,](--[a-z][a-z0-9-]*|-[A-Za-z]|/[A-Za-z])(?=[\s\]|),]|$))");
  std::set<std::string> named;
  const std::string text = " " + usage;
  for (std::sregex_iterator it(text.begin(), text.end(), kOption), end; it != end; ++it)
    named.insert((*it)[1]);
  return named;
}

// The empty files in a folder and below it.
std::vector<std::string> EmptyFiles(const std::string& folder) {
  std::vector<std::string> empty;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.file_size() == 0) empty.push_back(entry.path().string());
  return empty;
}

class ToolUsage : public ::testing::TestWithParam<ToolCase> {
 protected:
  // Starts the tool with `option` (and its value) placed in the case's failing command line.
  std::unique_ptr<ToolRun> StartWith(const std::string& option, const std::string& name) {
    const ToolCase& c = GetParam();
    std::vector<std::string> args = c.before;
    args.push_back(option);
    if (const auto value = c.values.find(option); value != c.values.end())
      args.push_back(value->second);
    args.insert(args.end(), c.after.begin(), c.after.end());
    return std::make_unique<ToolRun>(c.tool, args, folder_.Path().string(), logs_.Path().string(),
                                     name);
  }

  testsupport::TempDir folder_, logs_;
};

TEST_P(ToolUsage, HelpNamesWhatTheParserTakes) {
  const ToolCase& c = GetParam();
  ToolRun helpRun(c.tool, {"--help"}, folder_.Path().string(), logs_.Path().string(), "help");
  const std::unique_ptr<ToolRun> unknownRun = StartWith(c.unknown, "unknown");
  const Result help = helpRun.Wait();
  const Result unknown = unknownRun->Wait();
  ASSERT_EQ(help.status, 0) << help;
  EXPECT_EQ(help.out.rfind(std::string("usage: ") + c.tool, 0), 0u) << help;
  EXPECT_EQ(help.err, "") << help;
  EXPECT_NE(help.out.find("\nExample"), std::string::npos) << "no example in\n" << help.out;
  EXPECT_EQ(unknown.status, 2) << unknown;
  EXPECT_EQ(unknown.err.rfind(std::string(c.tool) + ": " + std::string(kRefusal), 0), 0u)
      << unknown;
  EXPECT_NE(unknown.err.find(c.unknown), std::string::npos) << unknown;
  EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << unknown;

  const std::set<std::string> named = NamedOptions(help.out);
  EXPECT_EQ(named.count(c.unknown), 0u) << help.out;
  for (const auto& [option, value] : c.values)
    EXPECT_EQ(named.count(option), 1u) << option << " is not in\n" << help.out;
  std::vector<std::unique_ptr<ToolRun>> runs;
  for (const std::string& option : named)
    runs.push_back(StartWith(option, "option" + std::to_string(runs.size())));
  for (const std::unique_ptr<ToolRun>& run : runs) {
    const Result r = run->Wait();
    EXPECT_EQ(r.err.find(kRefusal), std::string::npos)
        << "the usage names it, the parser refuses it: " << r;
  }
  EXPECT_EQ(EmptyFiles(folder_.Path().string()), std::vector<std::string>{})
      << "left by failed runs";
}

const ToolCase kTools[] = {
    {"kconv",
     {},
     {"-t", "yv12", "{tmp}/in.y4m", "{tmp}/out.y4m"},
     {{"-f", "yv12"}, {"-s", "16x16"}, {"-t", "yv12"}, {"--size", "16x16"}}},
    {"kdec",
     {},
     {"{tmp}/in.m2v", "{tmp}/out.y4m"},
     {{"--level", "0"}, {"--chunk", "4096"}, {"--format", "null"}}},
    {"kr4ac3enc",
     {},
     {"{tmp}/in.wav", "{tmp}/out.ac3"},
     {{"--bitrate", "192000"}, {"--acmod", "2"}}},
    {"kr4audenc",
     {},
     {"--format", "mp2", "{tmp}/in.wav", "{tmp}/out.mp2"},
     {{"--format", "mp2"}, {"--bitrate", "192000"}, {"--rate", "48000"}, {"--mode", "stereo"}}},
    // Outputs in a folder that is not there: the capture fails as it opens them, before a frame.
    {"kr4client",
     {},
     {"{tmp}/none/out.y4m", "{tmp}/none/out.wav"},
     {{"--frames", "1"}, {"--board", "0"}}},
    {"kr4grab",
     {},
     {"{tmp}/in.y4m", "{tmp}/grab%0.bmp"},
     {{"--every", "2"}, {"--field", "top"}, {"--size", "64x48"}}},
    {"kr4host", {"run"}, {"{tmp}/graph.xml"}, {{"--seconds", "1"}}},
    // Every option either fails a combination check or meets the missing clip first.
    {"kr4mab",
     {},
     {"--video", "{tmp}/in.y4m"},
     {{"--video", "{tmp}/in.y4m"},
      {"--audio", "{tmp}/in.wav"},
      {"--seconds", "1"},
      {"--mp4", "{tmp}/out.mp4"},
      {"--rtp", "127.0.0.1:7000"},
      {"--sdp", "{tmp}/out.sdp"},
      {"--ttl", "1"},
      {"--mtu", "1400"},
      {"--name", "usage"},
      {"--vbitrate", "768"},
      {"--bframes", "0"},
      {"--key", "1"},
      {"--abitrate", "128"},
      {"--acodec", "aac"},
      {"--video-device", "0"},
      {"--audio-device", "0"}}},
    {"kr4mux",
     {},
     {"--kind", "system", "{tmp}/in.m1v", "{tmp}/in.mp2", "{tmp}/out.mpg"},
     {{"--kind", "system"}, {"--muxrate", "1000000"}}},
    {"kr4reg", {}, {"{tmp}/none.so"}, {}, "/x"},
    {"kr4selfcheck", {}, {}, {}},
    {"kr4venc",
     {},
     {"{tmp}/in.y4m", "{tmp}/out.m2v"},
     {{"--raw", "yuv420p"},
      {"--size", "16x16"},
      {"--fps", "25"},
      {"--mpeg", "2"},
      {"--control", "cbr"},
      {"--bitrate", "6000000"},
      {"--maxrate", "6000000"},
      {"--quant", "4"},
      {"--n", "12"},
      {"--m", "3"},
      {"--form", "none"},
      {"--aspect", "2"},
      {"--sizecode", "8"},
      {"--prefilter", "0"},
      {"--effort", "8"},
      {"--level", "1"},
      {"--isa", "scalar"}}},
    {"mpegscan", {}, {"{tmp}/in.mpg"}, {}},
    {"splitter_dump", {}, {"{tmp}/in.mpg", "{tmp}/out"}, {{"--seek", "1"}}},
};

INSTANTIATE_TEST_SUITE_P(Tools, ToolUsage, ::testing::ValuesIn(kTools),
                         [](const ::testing::TestParamInfo<ToolCase>& info) {
                           return std::string(info.param.tool);
                         });

// What a user meets in the first hour, one case a line: the exit status and the one line the
// tool answers with (on stderr, or on stdout for --help), a path the run must not leave, the
// changes to its environment, whether it runs on a loaded machine, where its standard output
// goes, whether its folder is a full disk, an example graph copied into that folder first, and
// whether the line is the run's summary (the last line of stdout).
struct AnswerCase {
  const char* name;
  const char* tool;
  std::vector<std::string> args;
  int status;
  std::string line;
  std::string leaves = "";
  std::vector<std::string> environment = {};
  bool loaded = false;
  std::string output = "";
  bool fullDisk = false;
  std::string graph = "";  // in host/examples/; its outputs ("Text") land in the folder too
  bool summary = false;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// While it lives, `stress` keeps two of the processors this test may use busy, and the runs
// this thread starts meanwhile are held to those two.
class Load {
 public:
  Load() {
    sched_getaffinity(0, sizeof mine_, &mine_);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = CPU_SETSIZE - 1, taken = 0; cpu >= 0 && taken < 2; --cpu)
      if (CPU_ISSET(cpu, &mine_)) CPU_SET(cpu, &two), ++taken;
    sched_setaffinity(0, sizeof two, &two);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, ended whole
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"stress", "--cpu", "4", "--timeout", "120s", nullptr};
    if (posix_spawnp(&stress_, "stress", &quiet, &attributes, const_cast<char* const*>(argv),
                     environ) != 0)
      stress_ = -1;
    posix_spawn_file_actions_destroy(&quiet);
    posix_spawnattr_destroy(&attributes);
    EXPECT_GT(stress_, 0) << "cannot start stress";
  }
  ~Load() {
    if (stress_ > 0) {
      kill(-stress_, SIGTERM);
      waitpid(stress_, nullptr, 0);
    }
    sched_setaffinity(0, sizeof mine_, &mine_);
  }

 private:
  cpu_set_t mine_;
  pid_t stress_ = -1;
};

// Small inputs each tool takes, made once for the table.
class ToolAnswers : public ::testing::TestWithParam<AnswerCase> {
 protected:
  static void SetUpTestSuite() {
    media_ = new testsupport::TempDir;
    const std::string dir = media_->Path().string();
    const std::string pictures = "-f lavfi -i testsrc=size=64x48:rate=25 -t 0.2 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 0.2 ";
    for (const auto& [arguments, file] : std::vector<std::pair<std::string, std::string>>{
             {pictures + "-pix_fmt yuv420p", "in.y4m"},
             {tone, "in.wav"},
             {pictures + "-c:v mpeg2video", "in.m2v"},
             {pictures + "-c:v mpeg1video", "in.m1v"},
             {tone + "-c:a mp2", "in.mp2"},
             {pictures + "-c:v mpeg2video -f vob", "in.vob"},
             {pictures + "-c:v mpeg2video -f mpegts", "in.ts"}})
      ASSERT_TRUE(testsupport::MadeByFfmpeg(arguments, dir + "/" + file)) << arguments;
    // The board and the video render of the preview example, for kr4host.
    const testsupport::ToolResult registered =
        testsupport::RegisterHostLibraries(dir + "/kr4.registry");
    ASSERT_EQ(registered.status, 0) << registered.output;
    std::filesystem::copy_file(std::string(KR4_SOURCE_DIR) + "/examples/preview.xml",
                               dir + "/preview.xml");
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static testsupport::TempDir* media_;
  testsupport::TempDir folder_, logs_;
};
testsupport::TempDir* ToolAnswers::media_ = nullptr;

TEST_P(ToolAnswers, ExitStatusAndOneLine) {
  const AnswerCase& c = GetParam();
  const auto withMedia = [](std::vector<std::string> words) {
    for (std::string& word : words) word = Filled(word, kMedia, media_->Path().string());
    return words;
  };
  std::unique_ptr<testsupport::FullDisk> disk =
      c.fullDisk ? std::make_unique<testsupport::FullDisk>(folder_.Path().string()) : nullptr;
  if (disk && !disk->Ready()) GTEST_SKIP() << "needs root to mount a small file system";
  if (!c.graph.empty())
    std::ofstream(folder_ / c.graph) << testsupport::ExampleGraphIn(c.graph, folder_.Path());
  if (disk) disk->Fill();
  std::unique_ptr<Load> load = c.loaded ? std::make_unique<Load>() : nullptr;
  ToolRun run(c.tool, withMedia(c.args), folder_.Path().string(), logs_.Path().string(), "run",
              withMedia(c.environment), c.output);
  const Result r = run.Wait();
  load.reset();
  EXPECT_EQ(r.status, c.status) << r;
  const std::string said = c.summary       ? r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1)
                           : c.status == 0 ? r.out + r.err
                                           : r.err;
  EXPECT_NE(said.find(Filled(c.line, kTmp, folder_.Path().string())), std::string::npos) << r;
  // Progress in a file is whole lines.
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r;
  // A graph on the full disk cannot be saved either, which a line of its own says (beside the
  // live graph's warnings of a loaded machine).
  const bool unsaved = c.fullDisk && !c.graph.empty();
  if (c.status != 0 && !unsaved) {
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << r;
  }
  if (unsaved) {
    EXPECT_NE(said.find(folder_.Path().string() + "/" + c.graph + ": cannot write: "),
              std::string::npos)
        << r;
  }
  if (!c.leaves.empty()) {
    EXPECT_FALSE(std::filesystem::exists(folder_.Path().string() + "/" + c.leaves)) << r;
  }
}

const AnswerCase kAnswers[] = {
    // A failed write (here an output in a folder that is not there) exits 1, in every tool.
    {"kr4venc_write", "kr4venc", {"{media}/in.y4m", "{tmp}/none/out.m2v"}, 1, "{tmp}/none/out.m2v"},
    {"kr4ac3enc_write",
     "kr4ac3enc",
     {"{media}/in.wav", "{tmp}/none/out.ac3"},
     1,
     "{tmp}/none/out.ac3"},
    {"kr4mux_write",
     "kr4mux",
     {"--kind", "system", "{media}/in.m1v", "{media}/in.mp2", "{tmp}/none/out.mpg"},
     1,
     "cannot write {tmp}/none/out.mpg"},
    {"kr4audenc_write",
     "kr4audenc",
     {"--format", "mp2", "{media}/in.wav", "{tmp}/none/out.mp2"},
     1,
     "{tmp}/none/out.mp2"},
    {"kdec_write", "kdec", {"{media}/in.m2v", "{tmp}/none/out.y4m"}, 1, "{tmp}/none/out.y4m"},
    {"kconv_write",
     "kconv",
     {"-t", "yv12", "{media}/in.y4m", "{tmp}/none/out.y4m"},
     1,
     "{tmp}/none/out.y4m"},
    {"kr4mab_write",
     "kr4mab",
     {"--video", "{media}/in.y4m", "--mp4", "{tmp}/none/out.mp4"},
     1,
     "{tmp}/none/out.mp4"},
    // --help says what the tool does and what each option takes.
    {"kr4audenc_help", "kr4audenc", {"--help"}, 0, "mp2 32000, 48000, 56000, 64000"},
    {"kr4ac3enc_help", "kr4ac3enc", {"--help"}, 0, "7 left centre right and two back (3/2)"},
    {"kr4grab_help", "kr4grab", {"--help"}, 0, "--every N       grab one picture in N"},
    {"kr4mab_help",
     "kr4mab",
     {"--help"},
     0,
     "--vbitrate KBPS       the MPEG-4 video's bit rate (default 768); takes 1 to 10000 kbit/s"},
    // A command line with something missing names it.
    {"kr4mab_nothing",
     "kr4mab",
     {},
     2,
     "kr4mab: needs an input, --video IN.y4m or --capture, and an output, --mp4 OUT.mp4 or --rtp "
     "ADDR:PORT (see --help)"},
    {"kr4grab_no_pattern",
     "kr4grab",
     {"{media}/in.y4m"},
     2,
     "kr4grab: needs IN.y4m and OUT_PATTERN"},
    {"kr4ac3enc_nothing", "kr4ac3enc", {}, 2, "kr4ac3enc: needs IN.wav and OUT.ac3 (see --help)"},
    {"kr4audenc_nothing", "kr4audenc", {}, 2, "kr4audenc: --format is required (see --help)"},
    {"kconv_nothing", "kconv", {}, 2, "kconv: -t FMT is required (see --help)"},
    {"kr4client_nothing", "kr4client", {}, 2, "kr4client: needs OUT.y4m and OUT.wav (see --help)"},
    {"kr4venc_nothing",
     "kr4venc",
     {},
     2,
     "kr4venc: needs INPUT (Y4M or raw pictures) and OUTPUT (see --help)"},
    {"kr4venc_no_output", "kr4venc", {"{media}/in.y4m"}, 2, "kr4venc: needs OUTPUT after "},
    {"kr4selfcheck_help_extra",
     "kr4selfcheck",
     {"--help", "extra"},
     2,
     "kr4selfcheck: unexpected argument extra after --help: it takes no argument, or --help "
     "alone"},
    // A command or an option's value it does not take is refused with what it does take.
    {"kr4host_command",
     "kr4host",
     {"frob"},
     2,
     "kr4host: unknown command frob: it takes the command run or params, or --help"},
    {"kr4venc_bitrate_word",
     "kr4venc",
     {"--bitrate", "abc", "{media}/in.y4m", "{tmp}/out.m2v"},
     2,
     "kr4venc: bad value 'abc' for --bitrate: it takes BITS, 400 to 400000000, in steps of 400",
     "out.m2v"},
    {"kr4venc_bitrate_low",
     "kr4venc",
     {"--bitrate", "5", "{media}/in.y4m", "{tmp}/out.m2v"},
     2,
     "kr4venc: bad value '5' for --bitrate: it takes BITS, 400 to 400000000",
     "out.m2v"},
    {"kr4venc_fps",
     "kr4venc",
     {"--raw", "yuv420p", "--size", "64x48", "--fps", "0", "{media}/in.y4m", "{tmp}/out.m2v"},
     2,
     "kr4venc: bad value '0' for --fps: it takes F, above 0 and up to 60",
     "out.m2v"},
    {"splitter_dump_seek_word",
     "splitter_dump",
     {"--seek", "abc", "{media}/in.vob", "{tmp}/od"},
     2,
     "splitter_dump: bad value 'abc' for --seek: it takes SECONDS of stream time, 0 or more",
     "od"},
    {"splitter_dump_seek_negative",
     "splitter_dump",
     {"--seek", "-5", "{media}/in.vob", "{tmp}/od"},
     2,
     "splitter_dump: bad value '-5' for --seek: it takes SECONDS of stream time, 0 or more",
     "od"},
    {"boards_clock",
     "kr4client",
     {"--frames", "1", "{tmp}/a.y4m", "{tmp}/a.wav"},
     2,
     "KR4_BOARDS: bad board option 'clock=slow': clock takes realtime, manual or fast",
     "a.y4m",
     {"KR4_BOARDS=clock=slow"}},
    {"boards_model",
     "kr4client",
     {"--frames", "1", "{tmp}/a.y4m", "{tmp}/a.wav"},
     2,
     "KR4_BOARDS: bad board option 'model=kr5': model takes kr4 or kr4t9",
     "a.y4m",
     {"KR4_BOARDS=model=kr5"}},
    {"boards_unknown",
     "kr4client",
     {"--frames", "1", "{tmp}/a.y4m", "{tmp}/a.wav"},
     2,
     "KR4_BOARDS: bad board option 'colour=red': the options are model, type, decoder, video, "
     "audio, drift, clock, dpc_delay, late_irq, consumer_delay, bus_offset, poison, interface",
     "a.y4m",
     {"KR4_BOARDS=colour=red"}},
    {"kr4client_board",
     "kr4client",
     {"--board", "9", "--frames", "1", "{tmp}/a.y4m", "{tmp}/a.wav"},
     1,
     "kr4client: board 9 not found: the only board is 0",
     "a.y4m"},
    {"kr4mux_help",
     "kr4mux",
     {"--help"},
     0,
     "Multiplexes an MPEG-1 or MPEG-2 video elementary stream and an MPEG audio Layer I/II"},
    // A folder where a file belongs is called a folder.
    {"kr4reg_folder", "kr4reg", {"{tmp}"}, 2, "kr4reg: {tmp}: is a folder, not a library"},
    {"kr4reg_top_folder", "kr4reg", {"/usr"}, 2, "kr4reg: /usr: is a folder, not a library"},
    {"splitter_dump_folder",
     "splitter_dump",
     {"{media}", "{tmp}/out"},
     2,
     "is a folder, not a stream file",
     "out"},
    {"mpegscan_folder", "mpegscan", {"{media}"}, 2, "is a folder, not a stream file"},
    {"kconv_folder",
     "kconv",
     {"-t", "yv12", "{media}", "{tmp}/out.y4m"},
     2,
     "is a folder, not a picture file"},
    // A refused value is named, with what is taken.
    {"kr4ac3enc_acmod",
     "kr4ac3enc",
     {"--acmod", "9", "{media}/in.wav", "{tmp}/out.ac3"},
     2,
     "kr4ac3enc: --acmod takes 0 to 7, not '9' (see --help)"},
    {"kr4audenc_mode",
     "kr4audenc",
     {"--format", "mp2", "--mode", "surround", "{media}/in.wav", "{tmp}/out.mp2"},
     2,
     "kr4audenc: --mode takes stereo, joint, dual or mono, not 'surround' (see --help)"},
    {"kconv_size",
     "kconv",
     {"-t", "yv12", "--size", "big", "{media}/in.y4m", "{tmp}/out.y4m"},
     2,
     "kconv: --size takes a size WxH, not 'big' (see --help)"},
    {"kr4venc_m",
     "kr4venc",
     {"--m", "9", "{media}/in.y4m", "{tmp}/out.m2v"},
     2,
     "kr4venc: bad value '9' for --m: it takes 0-7 (see --help)"},
    {"kr4audenc_bitrate",
     "kr4audenc",
     {"--format", "mp2", "--bitrate", "1234", "{media}/in.wav", "{tmp}/out.mp2"},
     2,
     "kr4audenc: --bitrate 1234 is not a bit rate of this format at 48000 Hz: it takes 32000, "
     "48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, "
     "320000 or 384000"},
    {"kr4ac3enc_bitrate",
     "kr4ac3enc",
     {"--bitrate", "1234", "{media}/in.wav", "{tmp}/out.ac3"},
     2,
     "kr4ac3enc: --bitrate 1234 is not an AC-3 bit rate: it takes 32000, 40000, 48000, 56000, "
     "64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000, 256000, 320000, 384000, "
     "448000, 512000, 576000 or 640000"},
    {"kr4audenc_rate",
     "kr4audenc",
     {"--format", "mp2", "--rate", "12345", "{media}/in.wav", "{tmp}/out.mp2"},
     2,
     "kr4audenc: --rate 12345 is not a sample rate of this format: it takes 16000, 22050, "
     "24000, 32000, 44100 or 48000"},
    // splitter_dump reads its input before it makes OUTDIR.
    {"splitter_dump_missing",
     "splitter_dump",
     {"{tmp}/missing.mpg", "{tmp}/o"},
     2,
     "cannot read {tmp}/missing.mpg: No such file or directory",
     "o"},
    // A multiplex given to the video decoder is named, with the way to its video.
    {"kdec_program_stream",
     "kdec",
     {"{media}/in.vob", "{tmp}/out.y4m"},
     2,
     "a program stream, not a video elementary stream: take its video out with splitter_dump",
     "out.y4m"},
    {"kdec_transport_stream",
     "kdec",
     {"{media}/in.ts", "{tmp}/out.y4m"},
     2,
     "a transport stream, not a video elementary stream",
     "out.y4m"},
    // A multiplex given as the video elementary stream is named, with the way to its video.
    {"kr4mux_transport_stream",
     "kr4mux",
     {"--kind", "dvd", "{media}/in.ts", "{media}/in.mp2", "{tmp}/o.vob"},
     2,
     "is a transport stream, not a video elementary stream: take its video out with "
     "splitter_dump",
     "o.vob"},
    {"kr4mux_program_stream",
     "kr4mux",
     {"--kind", "dvd", "{media}/in.vob", "{media}/in.mp2", "{tmp}/o.vob"},
     2,
     "is a program stream, not a video elementary stream",
     "o.vob"},
    // A refused input leaves no empty output folder.
    {"splitter_dump_refused",
     "splitter_dump",
     {"{media}/in.wav", "{tmp}/od"},
     2,
     "splitter_dump: ",
     "od"},
    // An output that takes no byte (standard output or the SDP file on /dev/full) fails the run.
    {"mpegscan_full_output",
     "mpegscan",
     {"{media}/in.m2v"},
     1,
     "mpegscan: cannot write standard output: No space left on device",
     "",
     {},
     false,
     "/dev/full"},
    {"kr4mab_sdp_full",
     "kr4mab",
     {"--video", "{media}/in.y4m", "--rtp", "127.0.0.1:7000", "--sdp", "/dev/full"},
     1,
     "kr4mab: /dev/full: No space left on device (the SDP file was not written)"},
    // On a full disk a run fails naming its output, and leaves no empty file.
    {"kr4mab_sdp_full_disk",
     "kr4mab",
     {"--video", "{media}/in.y4m", "--rtp", "127.0.0.1:7000", "--sdp", "{tmp}/o.sdp"},
     1,
     "kr4mab: {tmp}/o.sdp: No space left on device (the SDP file was not written)",
     "o.sdp",
     {},
     false,
     "",
     true},
    {"kr4host_full_disk",
     "kr4host",
     {"run", "{tmp}/dvd.xml", "--seconds", "2"},
     1,
     "{tmp}/dvd.vob: No space left on device",
     "dvd.vob",
     {"KR4_REGISTRY={media}/kr4.registry"},
     false,
     "",
     true,
     "dvd.xml"},
    // A window asked for on a machine without a display is said to go nowhere, and the run ends
    // on time, beside a load as well (3 s: a loaded board may deliver nothing in the first).
    {"kr4host_sdl_no_display",
     "kr4host",
     {"run", "{media}/preview.xml", "--seconds", "3"},
     0,
     "the picture goes to no screen (KR4_PRESENT=png:FILE writes it to a file)",
     "",
     {"KR4_PRESENT=sdl", "KR4_REGISTRY={media}/kr4.registry", "DISPLAY", "WAYLAND_DISPLAY",
      "SDL_VIDEODRIVER", "XDG_RUNTIME_DIR"},
     true},
    // A run's summary is the last line on stdout; its progress and notes go to stderr.
    {"kr4venc_summary",
     "kr4venc",
     {"{media}/in.y4m", "{tmp}/out.m2v"},
     0,
     "kr4venc: 5 pictures read, 5 coded",
     "",
     {},
     false,
     "",
     false,
     "",
     true},
    {"kr4audenc_summary",
     "kr4audenc",
     {"--format", "mp2", "{media}/in.wav", "{tmp}/out.mp2"},
     0,
     "kr4audenc: 0.20 s of sound, ",
     "",
     {},
     false,
     "",
     false,
     "",
     true},
    {"kr4ac3enc_summary",
     "kr4ac3enc",
     {"{media}/in.wav", "{tmp}/out.ac3"},
     0,
     "kr4ac3enc: 7 frames",
     "",
     {},
     false,
     "",
     false,
     "",
     true},
    {"kr4mux_summary",
     "kr4mux",
     {"--kind", "system", "{media}/in.m1v", "{media}/in.mp2", "{tmp}/out.mpg"},
     0,
     "kr4mux: system stream, ",
     "",
     {},
     false,
     "",
     false,
     "",
     true},
    {"kdec_summary",
     "kdec",
     {"{media}/in.m2v", "{tmp}/out.y4m"},
     0,
     "kdec: 5 pictures in ",
     "",
     {},
     false,
     "",
     false,
     "",
     true},
    {"kconv_summary",
     "kconv",
     {"-t", "yuy2", "{media}/in.y4m", "{tmp}/out.yuy2"},
     0,
     "kconv: 5 pictures 64x48 yv12 -> 64x48 yuy2",
     "",
     {},
     false,
     "",
     false,
     "",
     true},
    {"kr4mab_summary",
     "kr4mab",
     {"--video", "{media}/in.y4m", "--audio", "{media}/in.wav", "--mp4", "{tmp}/out.mp4"},
     0,
     "kr4mab: 5 frames, 0.20 s",
     "",
     {},
     false,
     "",
     false,
     "",
     true},
    {"mpegscan_summary",
     "mpegscan",
     {"{media}/in.m2v"},
     0,
     "duration: 200 ms",
     "",
     {},
     false,
     "",
     false,
     "",
     true},
    {"splitter_dump_summary",
     "splitter_dump",
     {"{media}/in.vob", "{tmp}/pins"},
     0,
     " pins",
     "",
     {},
     false,
     "",
     false,
     "",
     true},
};

INSTANTIATE_TEST_SUITE_P(Answers, ToolAnswers, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
