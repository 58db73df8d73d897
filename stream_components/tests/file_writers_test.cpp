// The mindless and the incremental file writer driven as a host drives them:
// names from the pattern and counter, progress parameters, put_Position, run
// states, and files that cannot be created or written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"
#include "media_files/stop_deadline.h"
#include "media_files/tests/stop_by_hand.h"
#include "stream_components/incremental_file_writer.h"
#include "stream_components/mindless_file_writer.h"
#include "stream_components/tests/writer_fixture.h"
#include "win32/strings.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST_F(WriterTest, ParametersAreTheFiveProgressParametersInOrderAndInternal) {
  IBaseComponent* writer = Make<CMindlessFileWriter>();
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(writer);
  std::vector<std::string> names;
  Kr4ComPtr<IxParameter> parameter;
  for (HRESULT hr = parameters->get_FirstParameter(&parameter); hr == S_OK && parameter;
       hr = parameters->get_NextParameter(&parameter)) {
    names.push_back(Kr4Utf16ToUtf8(parameter->get_Name()));
    EXPECT_TRUE(parameter->get_AccessFlags() & X_TYPE_ACCESS_INTERNAL) << names.back();
  }
  EXPECT_THAT(names, ElementsAre("Length", "Length in MB", "Position", "Path", "Last Used Path"));
}

TEST_F(WriterTest, MindlessWriterWritesOneFilePerRunAndCountsRuns) {
  Make<CMindlessFileWriter>();
  SetPattern(Path("run%0.bin"));
  EXPECT_EQ(FileName(), "");

  ASSERT_EQ(writer_->Start(0, nullptr), S_OK);
  EXPECT_EQ(Send("abc"), S_OK);
  writer_->Pause(0, nullptr);
  EXPECT_EQ(Send("defg"), S_OK);  // paused, still written
  writer_->Resume(0, nullptr);
  LONGLONG length = 0;
  EXPECT_EQ(Files()->get_Length(&length), S_OK);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(Value(u"Length"), 7);
  EXPECT_EQ(Value(u"Position"), 7);
  EXPECT_EQ(Text(u"Last Used Path"), Path("run000.bin"));
  EXPECT_EQ(FileName(), Path("run000.bin"));
  ASSERT_EQ(writer_->Stop(0, nullptr), S_OK);
  EXPECT_EQ(Read(Path("run000.bin")), "abcdefg");
  EXPECT_EQ(Send("lost"), S_OK);  // stopped: no file is open

  ASSERT_EQ(writer_->Start(0, nullptr), S_OK);
  EXPECT_EQ(Value(u"Length"), 0);
  Send("second");
  writer_->Stop(0, nullptr);
  EXPECT_EQ(Read(Path("run001.bin")), "second");

  // A new pattern restarts the count; a start truncates the file it names.
  SetPattern(Path("run%0.bin"));
  EXPECT_EQ(Text(u"Path"), Path("run%0.bin"));
  EXPECT_EQ(Text(u"Last Used Path"), "");
  writer_->Start(0, nullptr);
  Send("x");
  writer_->Stop(0, nullptr);
  EXPECT_EQ(Read(Path("run000.bin")), "x");
  EXPECT_TRUE(Errors().empty());
}

TEST_F(WriterTest, MindlessWriterPositionMovesBackAndLengthStaysTheHighest) {
  Make<CMindlessFileWriter>();
  SetPattern(Path("out.wav"));
  ASSERT_EQ(writer_->Start(0, nullptr), S_OK);
  Send("0123456789");
  EXPECT_EQ(Files()->put_Position(2), S_OK);
  LONGLONG position = 0, length = 0;
  Files()->get_Position(&position);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(Value(u"Position"), 2);
  Send("ab");
  Files()->get_Position(&position);
  Files()->get_Length(&length);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(Value(u"Length"), 10);

  // "Length in MB" turns 1 at 1048576 bytes; an empty packet only refreshes the parameters.
  Files()->put_Position(1048574);
  Send("y");
  EXPECT_EQ(Value(u"Length"), 1048575);
  EXPECT_EQ(Value(u"Length in MB"), 0);
  Files()->put_Position(3);
  EXPECT_EQ(SendEmpty(), S_OK);
  EXPECT_EQ(Value(u"Position"), 3);
  Files()->put_Position(1048575);
  Send("z");
  EXPECT_EQ(Value(u"Length in MB"), 1);
  writer_->Stop(0, nullptr);

  const std::string written = Read(Path("out.wav"));
  ASSERT_EQ(written.size(), 1048576u);
  EXPECT_EQ(written.substr(0, 10), "01ab456789");
  EXPECT_EQ(written.substr(1048574), "yz");
  EXPECT_EQ(Files()->get_Position(nullptr), E_FAIL);
  EXPECT_EQ(Files()->get_Length(nullptr), E_FAIL);
  EXPECT_EQ(Files()->get_filename(nullptr), E_FAIL);
}

// A move the writer cannot make changes nothing: writing goes on where it was, the
// run goes on, and the caller gets the failure and the event log a warning. A pipe
// cannot move at all.
TEST_F(WriterTest, MindlessWriterRefusesAMoveItCannotMakeAndKeepsRecording) {
  struct Case {
    const char* name;
    bool pipe;
    LONGLONG position;
    HRESULT result;
    const char* says;
  };
  const Case cases[] = {
      {"Negative", false, -1, E_INVALIDARG, "cannot move to position -1 in "},
      {"Pipe", true, 0, E_FAIL, "it is not a file one can seek in"},
  };
  for (const Case& c : cases) {
    Make<CMindlessFileWriter>();
    const std::string name = Path(c.name);
    std::string piped;
    std::thread reader;
    if (c.pipe) {
      ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
      reader = std::thread([&] { piped = Read(name); });
    }
    SetPattern(name);
    ASSERT_EQ(writer_->Start(0, nullptr), S_OK) << c.name;
    EXPECT_EQ(Send("0123"), S_OK);
    EXPECT_EQ(Files()->put_Position(c.position), c.result) << c.name;
    LONGLONG position = 0;
    Files()->get_Position(&position);
    EXPECT_EQ(position, 4) << c.name;
    EXPECT_EQ(Value(u"Position"), 4) << c.name;
    EXPECT_EQ(Send("45"), S_OK) << c.name;
    EXPECT_EQ(writer_->Stop(0, nullptr), S_OK) << c.name;
    if (reader.joinable()) reader.join();
    EXPECT_EQ(c.pipe ? piped : Read(name), "012345") << c.name;
    EXPECT_TRUE(Errors().empty()) << c.name;
    EXPECT_THAT(Entries(ELT_WARNING), ElementsAre(HasSubstr(c.says))) << c.name;
  }
}

TEST_F(WriterTest, IncrementalWriterWritesEachPacketIntoAFileOfItsOwn) {
  Make<CIncrementalFileWriter>();
  SetPattern(Path("still_%0.jpg"));
  EXPECT_EQ(Send("before the start"), S_OK);
  ASSERT_EQ(writer_->Start(0, nullptr), S_OK);
  EXPECT_EQ(Send("first"), S_OK);
  EXPECT_EQ(SendEmpty(), S_OK);  // no file, no number taken
  EXPECT_EQ(Send("second!"), S_OK);
  writer_->Pause(0, nullptr);
  EXPECT_EQ(Send("paused"), S_OK);
  writer_->Resume(0, nullptr);
  writer_->Stop(0, nullptr);

  EXPECT_EQ(Read(Path("still_000.jpg")), "first");
  EXPECT_EQ(Read(Path("still_001.jpg")), "second!");
  EXPECT_FALSE(std::filesystem::exists(Path("still_002.jpg")));
  EXPECT_EQ(FileName(), Path("still_001.jpg"));
  EXPECT_EQ(Text(u"Last Used Path"), Path("still_001.jpg"));
  LONGLONG length = 0, position = -7;
  Files()->get_Length(&length);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(Value(u"Length"), 7);
  EXPECT_EQ(Value(u"Position"), 0);
  EXPECT_EQ(Files()->put_Position(3), S_OK);
  EXPECT_EQ(Files()->get_Position(&position), S_OK);
  EXPECT_EQ(position, -7);  // left untouched
}

// A run that delivered nothing, as one whose chain failed to start, leaves no empty file.
TEST_F(WriterTest, MindlessWriterLeavesNoFileForARunWithoutData) {
  Make<CMindlessFileWriter>();
  SetPattern(Path("none%0.bin"));
  ASSERT_EQ(writer_->Start(0, nullptr), S_OK);
  EXPECT_EQ(SendEmpty(), S_OK);
  ASSERT_EQ(writer_->Stop(0, nullptr), S_OK);
  EXPECT_FALSE(std::filesystem::exists(Path("none000.bin")));
  EXPECT_TRUE(Errors().empty());
}

// A writer without a file name would write nowhere: it refuses to start and says why.
TEST_F(WriterTest, AnEmptyPathRefusesTheStart) {
  for (const bool mindless : {true, false}) {
    if (mindless) Make<CMindlessFileWriter>();
    else Make<CIncrementalFileWriter>();
    SetPattern("");
    EXPECT_TRUE(FAILED(writer_->Start(0, nullptr))) << mindless;
    Send("nowhere");
    writer_->Stop(0, nullptr);
    EXPECT_EQ(FileName(), "") << mindless;
    EXPECT_THAT(Errors(), ElementsAre("no file name: its \"Path\" is empty")) << mindless;
  }
}

// A writer whose file cannot be created or written fails the run and names the file.
struct FailureCase {
  const char* name;
  bool mindless;
  std::string pattern;  // "@" stands for the test's folder
  size_t payload;
  const char* reason;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class WriterFailure : public WriterTest, public ::testing::WithParamInterface<FailureCase> {
 protected:
  std::string Pattern() {
    std::string pattern = GetParam().pattern;  // a copy
    if (pattern[0] == '@') pattern = Path(pattern.substr(1));
    return pattern;
  }
};

TEST_P(WriterFailure, FailsTheRunAndTellsTheEventLog) {
  const FailureCase& c = GetParam();
  if (c.mindless) Make<CMindlessFileWriter>();
  else Make<CIncrementalFileWriter>();
  const std::string name = Pattern();
  SetPattern(name);
  const HRESULT started = writer_->Start(0, nullptr);
  const HRESULT sent = Send(std::string(c.payload, 'p'));
  const HRESULT stopped = writer_->Stop(0, nullptr);
  EXPECT_TRUE(FAILED(started) || FAILED(sent) || FAILED(stopped));
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  // An entry holds 127 characters: a longer line names the file by the end of its path and keeps
  // its reason whole.
  EXPECT_THAT(errors[0], HasSubstr(name.substr(name.size() - std::min<size_t>(name.size(), 60))));
  EXPECT_THAT(errors[0], ::testing::EndsWith(c.reason));
  EXPECT_EQ(Text(u"Last Used Path"), name);
}

const FailureCase kFailures[] = {
    {"MindlessMissingFolder", true, "@missing/out.mpg", 10, "No such file or directory"},
    {"IncrementalMissingFolder", false, "@missing/still.jpg", 10, "No such file or directory"},
    {"MindlessDiskFullOnWrite", true, "/dev/full", 1 << 16, "No space left on device"},
    {"MindlessDiskFullOnStop", true, "/dev/full", 10, "No space left on device"},
    {"IncrementalDiskFull", false, "/dev/full", 10, "No space left on device"},
    {"MindlessNameTooLong", true, "@" + std::string(240, 'n') + ".mpg", 10,
     "the name is longer than 259 characters"},
    {"MindlessLongNameFull", true, "/dev" + std::string(60 * 2, '/') + "full", 1 << 16,
     "No space left on device"},
};

INSTANTIATE_TEST_SUITE_P(Files, WriterFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// In a chain: once a write has failed, every delivery to the writer fails. The writes
// run on the writer's own thread, so the failure reaches a delivery after the one it wrote.
TEST_F(WriterTest, MindlessWriterRefusesEveryPacketOfAFailedRun) {
  Make<CMindlessFileWriter>();
  SetPattern("/dev/full");
  Kr4ComPtr<IBaseComponent> sourceHolder;
  CTestComponent* source = MakeTestComponent(sourceHolder, "source");
  ASSERT_EQ(source->Connect(0, writer_.Get(), 0), S_OK);
  source->Start(0, nullptr);
  auto* packet = new CStreamPacket(1 << 16, nullptr);
  packet->put_ActualDataLength(1 << 16);
  // Only a writer that never fails delivers for ten seconds.
  int delivered = 0;
  while (SUCCEEDED(source->DeliverLocked(packet)) && ++delivered < 10000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(delivered, 10000);
  EXPECT_TRUE(FAILED(source->DeliverLocked(packet)));
  packet->put_ActualDataLength(1);
  EXPECT_TRUE(FAILED(source->DeliverLocked(packet)));
  packet->Release();
  source->Stop(0, nullptr);
  EXPECT_EQ(Errors().size(), 1u);
  source->DisconnectAll();

  // The next run starts afresh.
  SetPattern(Path("again.bin"));
  EXPECT_EQ(writer_->Start(0, nullptr), S_OK);
  EXPECT_EQ(Send("ok"), S_OK);
  writer_->Stop(0, nullptr);
  EXPECT_EQ(Read(Path("again.bin")), "ok");
}

}  // namespace

namespace {

// A disk that takes nothing: the writer's file is a FIFO that is open for reading and never
// read. Every packet returns at once; those the 64 MB queue has no room for are dropped and
// counted, and the stop gives up on the disk at the stop's deadline (here 2 s), failing the run
// with what was lost; the thread gives up its write and closes the FIFO.
TEST_F(WriterTest, MindlessWriterStalledForeverDropsAndStillStops) {
  Make<CMindlessFileWriter>();
  const std::string fifo = Path("stalled.mpg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer open it
  ASSERT_GE(reader, 0);
  SetPattern(fifo);
  ASSERT_EQ(writer_->Start(0, nullptr), S_OK);
  constexpr int kPacketBytes = 1 << 20, kPackets = 80;
  for (int i = 0; i < kPackets; ++i)
    EXPECT_EQ(Send(std::string(kPacketBytes, char('a' + i % 26))), S_OK) << "packet " << i;
  const std::vector<std::string> dropping = Entries(ELT_WARNING);
  ASSERT_EQ(dropping.size(), 1u);
  EXPECT_THAT(dropping[0], HasSubstr("did not keep up with " + fifo));
  // What was dropped never reaches the file: the length counts what was queued.
  EXPECT_GE(Value(u"Length"), 64 * kPacketBytes);
  EXPECT_LT(Value(u"Length"), kPackets * kPacketBytes);
  const auto stopAt = std::chrono::steady_clock::now();
  // A stop decided earlier, whose deadline is 2 s away.
  {
    const media_test::StopByHand stop(stopAt + std::chrono::seconds(2) - media::kStopWait);
    EXPECT_TRUE(FAILED(writer_->Stop(0, nullptr)));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(6));
  const std::vector<std::string> counted = Entries(ELT_WARNING);
  ASSERT_EQ(counted.size(), 2u);
  // The pipe takes a little; the queue some 64 packets; the rest is dropped.
  EXPECT_THAT(counted[1], ::testing::ContainsRegex(": 1[0-9] packets \\([0-9]+ bytes\\) dropped"));
  const std::vector<std::string> errors = Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], HasSubstr("bytes were not written"));
  // The thread gave up its write and closed the file: the reader sees its end. Only a hang
  // takes a minute.
  std::vector<char> buffer(1 << 16);
  const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  ssize_t got = 0;
  while ((got = read(reader, buffer.data(), buffer.size())) != 0 &&
         std::chrono::steady_clock::now() < hang)
    if (got < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(got, 0) << "the writer's thread never closed the file";
  close(reader);
}

}  // namespace
