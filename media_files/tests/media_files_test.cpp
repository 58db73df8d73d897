// Y4M and WAV files written and read back, malformed files refused with their
// reason, the board picture layout, and writers that report a full disk.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media_files/board_layout.h"
#include "media_files/last_resort.h"
#include "media_files/output_file.h"
#include "media_files/run_files.h"
#include "media_files/stop_deadline.h"
#include "media_files/tests/stop_by_hand.h"
#include "media_files/tests/y4m_damage.h"
#include "media_files/wav.h"
#include "media_files/write_queue.h"
#include "media_files/y4m.h"

namespace media {
namespace {

namespace fs = std::filesystem;

fs::path TempPath(const std::string& name) {
  return fs::temp_directory_path() / ("kr4_media_" + std::to_string(getpid()) + "_" + name);
}

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  fs::remove(path);
  return bytes;
}

std::uint8_t PatternByte(std::size_t i, int picture) {
  return static_cast<std::uint8_t>(i * 7 + picture * 13);
}
std::int16_t PatternSample(std::size_t i) { return static_cast<std::int16_t>(i * 977 - 30000); }

Y4mHeader MakeY4mHeader(int width, int height, Chroma chroma, Interlace interlace) {
  Y4mHeader h;
  h.width = width;
  h.height = height;
  h.chroma = chroma;
  h.interlace = interlace;
  h.rateNumerator = 30000;
  h.rateDenominator = 1001;
  h.aspectNumerator = 16;
  h.aspectDenominator = 15;
  return h;
}

// A file of `pictures` pattern pictures made by the writer.
std::string WriteY4m(const Y4mHeader& header, int pictures) {
  const fs::path path = TempPath("w.y4m");
  Y4mWriter writer;
  std::string error;
  EXPECT_TRUE(writer.Open(path.string(), header, error)) << error;
  std::vector<std::uint8_t> picture(header.PictureBytes());
  for (int n = 0; n < pictures; ++n) {
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = PatternByte(i, n);
    EXPECT_TRUE(writer.Write(picture.data(), error)) << error;
  }
  EXPECT_TRUE(writer.Close(error)) << error;
  return Slurp(path);
}

std::string WriteWav(int rate, int channels, int frames) {
  const fs::path path = TempPath("w.wav");
  WavWriter writer;
  std::string error;
  EXPECT_TRUE(writer.Open(path.string(), rate, channels, error)) << error;
  std::vector<std::int16_t> samples(static_cast<std::size_t>(frames) * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = PatternSample(i);
  // Two writes: the header must count both.
  EXPECT_TRUE(writer.Write(samples.data(), 1, error)) << error;
  EXPECT_TRUE(
      writer.Write(samples.data() + channels, static_cast<std::uint32_t>(frames - 1), error))
      << error;
  EXPECT_TRUE(writer.Close(error)) << error;
  return Slurp(path);
}

void Put16(std::string& s, int v) {
  s += static_cast<char>(v & 255), s += static_cast<char>((v >> 8) & 255);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, static_cast<int>(v & 0xffff)), Put16(s, static_cast<int>(v >> 16));
}

std::string FormatChunk(int tag, int channels, int bits, bool extensible) {
  std::string body;
  Put16(body, extensible ? 0xFFFE : tag);
  Put16(body, channels);
  Put32(body, 48000);
  Put32(body, 48000u * channels * bits / 8);
  Put16(body, channels * bits / 8);
  Put16(body, bits);
  if (extensible) {
    Put16(body, 22);
    Put16(body, bits);
    Put32(body, 3);
    Put16(body, tag);  // first two bytes of the sub-format GUID
    body += std::string(14, '\0');
  }
  std::string chunk = "fmt ";
  Put32(chunk, static_cast<std::uint32_t>(body.size()));
  return chunk + body;
}

// A hand-made stereo file of three frames: 1 -1, 2 -2, 3 -3.
std::string HandWav(const std::string& beforeData, std::uint32_t dataSize) {
  std::string file = "RIFF";
  Put32(file, 0);
  file += "WAVE" + beforeData + "data";
  Put32(file, dataSize);
  return file + std::string("\x01\x00\xff\xff\x02\x00\xfe\xff\x03\x00\xfd\xff", 12);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

enum class Kind { kY4m, kWav };

struct FileCase {
  const char* name;
  Kind kind;
  std::function<std::string()> bytes;
  const char* error;  // empty: the whole file reads back
  int units;          // pictures or sample frames read before the end or the error
  Y4mHeader y4m;      // the header written, for Y4M round trips
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

const Y4mHeader kPal = MakeY4mHeader(32, 18, Chroma::k420, Interlace::kTopFieldFirst);
const Y4mHeader kOdd = MakeY4mHeader(17, 17, Chroma::k420, Interlace::kProgressive);
const Y4mHeader k422 = MakeY4mHeader(3, 5, Chroma::k422, Interlace::kBottomFieldFirst);
const Y4mHeader k444 = MakeY4mHeader(1, 1, Chroma::k444, Interlace::kUnknown);

std::string Y4mWithHeader(const std::string& line) {
  return line + "\nFRAME\n" + std::string(16 * 16 * 3 / 2, 'x');
}

const FileCase kFileCases[] = {
    {"Y4m420TopFirst", Kind::kY4m, [] { return WriteY4m(kPal, 3); }, "", 3, kPal},
    {"Y4mOdd17x17Progressive", Kind::kY4m, [] { return WriteY4m(kOdd, 2); }, "", 2, kOdd},
    {"Y4m422BottomFirst3x5", Kind::kY4m, [] { return WriteY4m(k422, 2); }, "", 2, k422},
    {"Y4m444OnePixel", Kind::kY4m, [] { return WriteY4m(k444, 1); }, "", 1, k444},
    {"Y4mFrameParameters", Kind::kY4m,
     [] { return Replace(WriteY4m(kPal, 2), "FRAME\n", "FRAME Ip Xyz\n"); }, "", 2, kPal},
    {"Y4mWrongMagic",
     Kind::kY4m,
     [] { return Y4mWithHeader("YUV4MPEG W16 H16"); },
     "no YUV4MPEG2 signature",
     0,
     {}},
    {"Y4mEmpty", Kind::kY4m, [] { return std::string(); }, "truncated Y4M header", 0, {}},
    {"Y4mTruncatedHeader",
     Kind::kY4m,
     [] { return std::string("YUV4MPEG2 W16 H1"); },
     "truncated Y4M header",
     0,
     {}},
    {"Y4mTenBitChroma",
     Kind::kY4m,
     [] { return Y4mWithHeader("YUV4MPEG2 W16 H16 C420p10"); },
     "C420p10",
     0,
     {}},
    {"Y4mMonochrome",
     Kind::kY4m,
     [] { return Y4mWithHeader("YUV4MPEG2 W16 H16 Cmono"); },
     "Cmono",
     0,
     {}},
    {"Y4mHeightOverflows",
     Kind::kY4m,
     [] { return Y4mWithHeader("YUV4MPEG2 W16 H4294967312"); },
     "H4294967312",
     0,
     {}},
    {"Y4mHugeWidth",
     Kind::kY4m,
     [] { return Y4mWithHeader("YUV4MPEG2 W16385 H16"); },
     "W16385",
     0,
     {}},
    {"Y4mNegativeHeight",
     Kind::kY4m,
     [] { return Y4mWithHeader("YUV4MPEG2 W16 H-16"); },
     "H-16",
     0,
     {}},
    {"Y4mNoHeight",
     Kind::kY4m,
     [] { return Y4mWithHeader("YUV4MPEG2 W16"); },
     "without its picture size",
     0,
     {}},
    {"Y4mZeroRate",
     Kind::kY4m,
     [] { return Y4mWithHeader("YUV4MPEG2 W16 H16 F0:0"); },
     "F0:0",
     0,
     {}},
    {"Y4mBadInterlace",
     Kind::kY4m,
     [] { return Y4mWithHeader("YUV4MPEG2 W16 H16 Ix"); },
     "Ix",
     0,
     {}},
    {"Y4mDamagedMarker",
     Kind::kY4m,
     [] { return Replace(WriteY4m(kPal, 3), "FRAME\n", "FRAMX\n"); },
     "damaged FRAME marker before picture 1",
     0,
     {}},
    {"Y4mDamagedSecondMarker",
     Kind::kY4m,
     [] { return media_test::DamageY4mMarker(WriteY4m(kPal, 3), 2); },
     "damaged FRAME marker before picture 2",
     1,
     {}},
    {"Y4mMarkerRunsOn",
     Kind::kY4m,
     [] { return Replace(WriteY4m(kPal, 2), "FRAME\n", "FRAMES\n"); },
     "damaged FRAME marker",
     0,
     {}},
    {"Y4mLastPictureCutShort",
     Kind::kY4m,
     [] {
       std::string s = WriteY4m(kPal, 3);
       return s.substr(0, s.size() - 5);
     },
     "picture 3 cut short: 859 of 864 bytes",
     2,
     {}},
    {"Y4mCutInMarker",
     Kind::kY4m,
     [] { return WriteY4m(kPal, 1) + "FRA"; },
     "picture 2 cut short in its FRAME marker",
     1,
     {}},
    {"WavStereoRoundTrip", Kind::kWav, [] { return WriteWav(48000, 2, 300); }, "", 300, {}},
    {"WavMonoRoundTrip", Kind::kWav, [] { return WriteWav(44100, 1, 7); }, "", 7, {}},
    {"WavExtensibleAfterList",
     Kind::kWav,
     [] {
       return HandWav(std::string("LIST\x03\x00\x00\x00"
                                  "abc\x00",
                                  12) +
                          FormatChunk(1, 2, 16, true),
                      12);
     },
     "",
     3,
     {}},
    {"WavStreamedSizeZero",
     Kind::kWav,
     [] { return HandWav(FormatChunk(1, 2, 16, false), 0); },
     "",
     3,
     {}},
    {"WavDataSizeBeyondFile",
     Kind::kWav,
     [] { return HandWav(FormatChunk(1, 2, 16, false), 400); },
     "",
     3,
     {}},
    {"WavWrongMagic",
     Kind::kWav,
     [] { return Replace(WriteWav(48000, 2, 4), "RIFF", "RIFX"); },
     "no RIFF/WAVE",
     0,
     {}},
    {"WavTruncatedHeader",
     Kind::kWav,
     [] { return WriteWav(48000, 2, 4).substr(0, 10); },
     "no RIFF/WAVE",
     0,
     {}},
    {"WavTruncatedFormat",
     Kind::kWav,
     [] { return WriteWav(48000, 2, 4).substr(0, 30); },
     "truncated WAV format",
     0,
     {}},
    {"WavBogusChunkSize",
     Kind::kWav,
     [] {
       return HandWav(std::string("junk\x00\x00\x00\x40", 8) + FormatChunk(1, 2, 16, false), 12);
     },
     "chunk 'junk' claims 1073741824 bytes",
     0,
     {}},
    {"WavShortFormatChunk",
     Kind::kWav,
     [] { return HandWav(std::string("fmt \x08\x00\x00\x00", 8) + "12345678", 12); },
     "truncated WAV format",
     0,
     {}},
    {"Wav24Bit",
     Kind::kWav,
     [] { return HandWav(FormatChunk(1, 2, 24, false), 12); },
     "not a 16-bit PCM",
     0,
     {}},
    {"WavFloat",
     Kind::kWav,
     [] { return HandWav(FormatChunk(3, 2, 16, false), 12); },
     "not a 16-bit PCM",
     0,
     {}},
    {"WavNoChannels",
     Kind::kWav,
     [] { return HandWav(FormatChunk(1, 0, 16, false), 12); },
     "0 channels",
     0,
     {}},
    {"WavDataBeforeFormat",
     Kind::kWav,
     [] { return HandWav("", 12) + FormatChunk(1, 2, 16, false); },
     "before its format chunk",
     0,
     {}},
    {"WavNoDataChunk",
     Kind::kWav,
     [] { return WriteWav(48000, 2, 4).substr(0, 36); },
     "no data chunk",
     0,
     {}},
};

class MediaFile : public testing::TestWithParam<FileCase> {};

// Reads every picture, from a stream or from the file mapped into memory and used in place;
// returns the error that ended the reading, empty at a clean end.
std::string ReadY4m(const FileCase& c, const std::string& bytes, bool mapped, int& pictures) {
  std::istringstream in(bytes);
  const fs::path path = TempPath("r.y4m");
  if (mapped) std::ofstream(path, std::ios::binary) << bytes;
  Y4mReader reader;
  std::string error;
  pictures = 0;
  const bool opened = mapped ? reader.MapFile(path.string(), error) : reader.Open(in, error);
  fs::remove(path);  // the mapping outlives the name
  if (!opened) return error;
  EXPECT_EQ(reader.Mapped(), mapped);
  if (c.error[0] == '\0') {
    EXPECT_EQ(FormatY4mHeader(reader.Header()), FormatY4mHeader(c.y4m));
  }
  std::vector<std::uint8_t> picture(reader.Header().PictureBytes());
  const std::uint8_t* inPlace = nullptr;
  Y4mReader::Result result;
  while ((result = mapped ? reader.NextInPlace(inPlace, error)
                          : reader.Next(picture.data(), error)) == Y4mReader::Result::kPicture) {
    if (mapped) picture.assign(inPlace, inPlace + picture.size());
    std::vector<std::uint8_t> expected(picture.size());
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = PatternByte(i, pictures);
    EXPECT_EQ(picture, expected) << "picture " << pictures;
    ++pictures;
  }
  return result == Y4mReader::Result::kEnd ? std::string() : error;
}

std::string ReadWav(const FileCase& c, const std::string& bytes, int& frames) {
  std::istringstream in(bytes);
  WavReader reader;
  std::string error;
  frames = 0;
  if (!reader.Open(in, error)) return error;
  std::vector<std::int16_t> all;
  std::int16_t samples[64];
  for (int n; (n = reader.Read(samples, 64 / reader.Channels())) > 0; frames += n)
    all.insert(all.end(), samples, samples + n * reader.Channels());
  const bool written = std::string(c.name).find("RoundTrip") != std::string::npos;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const int hand = (i % 2 == 0 ? 1 : -1) * static_cast<int>(i / 2 + 1);
    EXPECT_EQ(all[i], written ? PatternSample(i) : hand) << "sample " << i;
  }
  return "";
}

TEST_P(MediaFile, ReadsBackOrRefusesWithItsReason) {
  const FileCase& c = GetParam();
  const std::string bytes = c.bytes();
  // An empty file is refused before it could be mapped (MediaFileOpen).
  const int ways = c.kind == Kind::kY4m && !bytes.empty() ? 2 : 1;
  for (int way = 0; way < ways; ++way) {
    SCOPED_TRACE(way == 0 ? "stream" : "mapped");
    int units = 0;
    const std::string error =
        c.kind == Kind::kY4m ? ReadY4m(c, bytes, way == 1, units) : ReadWav(c, bytes, units);
    if (c.error[0] == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    EXPECT_EQ(units, c.units);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, MediaFile, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& info) {
                           return std::string(info.param.name);
                         });

// Another program cuts the mapped file after the first picture was handed out: the reader ends
// as cut short where the file now ends, instead of touching pages past it (which kills the
// process), and tells whether the picture handed out is still whole.
TEST(MediaFileMapped, FileCutWhileReadEndsCutShort) {
  const Y4mHeader header =
      MakeY4mHeader(256, 64, Chroma::k420, Interlace::kProgressive);  // pages apart
  const std::string bytes = WriteY4m(header, 3);
  const std::size_t picture = header.PictureBytes(), first = bytes.size() - 2 * (picture + 6);
  struct Cut {
    const char* name;
    std::size_t size;
    const char* error;
    bool firstWhole;
  };
  const Cut cuts[] = {
      {"InTheSecondPicture", first + 6 + 100, "picture 2 cut short: 100 of 24576 bytes", true},
      {"InTheSecondMarker", first + 3, "picture 2 cut short in its FRAME marker", true},
      {"AfterTheFirstPicture", first, "picture 2 cut short: the file was cut while read", true},
      {"InTheFirstPicture", first - picture / 2, "picture 2 cut short: the file was cut while read",
       false},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.name);
    const fs::path path = TempPath("cut.y4m");
    std::ofstream(path, std::ios::binary) << bytes;
    Y4mReader reader;
    std::string error;
    ASSERT_TRUE(reader.MapFile(path.string(), error)) << error;
    const std::uint8_t* inPlace = nullptr;
    ASSERT_EQ(reader.NextInPlace(inPlace, error), Y4mReader::Result::kPicture) << error;
    const std::uint8_t* taken = inPlace;
    fs::resize_file(path, c.size);
    EXPECT_EQ(reader.NextInPlace(inPlace, error), Y4mReader::Result::kCutShort);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reader.StillMapped(taken), c.firstWhole);
    if (c.firstWhole) {
      EXPECT_EQ(taken[picture - 1], PatternByte(picture - 1, 0));
    }
    fs::remove(path);
  }
}

// Reading in place gives the pages behind the last picture back to the system; a picture handed
// out earlier still reads right (from the file again), also after a seek back to it.
TEST(MediaFileMapped, PicturesGivenBackStayReadable) {
  const Y4mHeader header =
      MakeY4mHeader(256, 64, Chroma::k420, Interlace::kProgressive);  // pages apart
  const fs::path path = TempPath("given_back.y4m");
  std::ofstream(path, std::ios::binary) << WriteY4m(header, 6);
  Y4mReader reader;
  std::string error;
  ASSERT_TRUE(reader.MapFile(path.string(), error)) << error;
  const std::streampos start = reader.Position();
  std::vector<const std::uint8_t*> pictures;
  const std::uint8_t* inPlace = nullptr;
  while (reader.NextInPlace(inPlace, error) == Y4mReader::Result::kPicture)
    pictures.push_back(inPlace);
  ASSERT_EQ(pictures.size(), 6u) << error;
  const std::size_t size = header.PictureBytes();
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    for (std::size_t i : {std::size_t{0}, size / 2, size - 1})
      EXPECT_EQ(pictures[n][i], PatternByte(i, static_cast<int>(n)))
          << "picture " << n << " byte " << i;
  }
  ASSERT_TRUE(reader.Seek(start));
  ASSERT_EQ(reader.NextInPlace(inPlace, error), Y4mReader::Result::kPicture) << error;
  EXPECT_EQ(inPlace, pictures[0]);
  EXPECT_EQ(inPlace[size - 1], PatternByte(size - 1, 0));
  fs::remove(path);
}

TEST(MediaFileOpen, MissingAndDirectoryInputsNameThePathAndReason) {
  const std::string missing = TempPath("missing").string(),
                    directory = fs::temp_directory_path().string();
  struct Probe {
    std::string path, reason;
  };
  for (const Probe& p : {Probe{missing, "No such file"}, Probe{directory, "Is a directory"}}) {
    Y4mReader y4m, mapped;
    WavReader wav;
    std::string error;
    EXPECT_FALSE(y4m.OpenFile(p.path, error));
    EXPECT_NE(error.find(p.path + ": " + p.reason), std::string::npos) << error;
    EXPECT_FALSE(mapped.MapFile(p.path, error));
    EXPECT_NE(error.find(p.path + ": " + p.reason), std::string::npos) << error;
    EXPECT_FALSE(wav.OpenFile(p.path, error));
    EXPECT_NE(error.find(p.path + ": " + p.reason), std::string::npos) << error;
  }
}

// On a full disk the failure shows at the latest when the file is closed.
TEST(MediaFileWriters, FullDiskIsReportedWithPathAndReason) {
  const std::string expected = "cannot write /dev/full: No space left on device";
  std::string error;
  Y4mWriter y4m;
  std::vector<std::uint8_t> picture(kPal.PictureBytes(), 1);
  bool ok = y4m.Open("/dev/full", kPal, error) && y4m.Write(picture.data(), error);
  ok = y4m.Close(error) && ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, expected);
  WavWriter wav;
  const std::int16_t samples[4] = {};
  error.clear();
  ok = wav.Open("/dev/full", 48000, 2, error) && wav.Write(samples, 2, error);
  ok = wav.Close(error) && ok;
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, expected);
}

// A failed run leaves no empty file it made; what was there before, a device and a file with
// bytes in it stay.
TEST(MediaFileWriters, EmptyFileOfAFailedRunIsRemoved) {
  std::string error;
  const fs::path made = TempPath("failed.bin"), kept = TempPath("kept.bin");
  {
    OutputFile file;
    ASSERT_TRUE(file.Open(made.string(), error)) << error;
  }  // destroyed unclosed: the run failed
  EXPECT_FALSE(fs::exists(made));
  {
    OutputFile file;
    ASSERT_TRUE(file.Open(made.string(), error)) << error;
    ASSERT_TRUE(file.Close(error)) << error;
    EXPECT_TRUE(fs::exists(made));  // closed: a finished run keeps what it made
    file.RemoveIfLeftEmpty();
  }
  EXPECT_FALSE(fs::exists(made));
  {
    OutputFile file;
    ASSERT_TRUE(file.Open(made.string(), error)) << error;
    ASSERT_TRUE(file.Write("x", 1, error)) << error;
  }
  EXPECT_EQ(Slurp(made), "x");
  std::ofstream(kept) << "";
  for (const std::string& path : {kept.string(), std::string("/dev/null")}) {
    OutputFile file;
    ASSERT_TRUE(file.Open(path, error)) << error;
  }
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists("/dev/null"));
  fs::remove(made);
  fs::remove(kept);
}

// The queued file: one that waits for room keeps every byte in order, a block larger than the
// whole queue going in alone, and a move patches what was written before it.
TEST(MediaFileWriters, QueueThatWaitsForRoomKeepsEveryByte) {
  std::string error;
  const fs::path path = TempPath("waiting.bin");
  OutputFile file;
  ASSERT_TRUE(file.Open(path.string(), error)) << error;
  WriteQueue queue(4, WriteQueue::WhenFull::kWait);
  queue.Start(std::move(file));
  for (const char* block : {"abc", "defgh", "ij"})
    EXPECT_EQ(queue.Add(block, std::strlen(block), error), WriteQueue::Put::kQueued);
  ASSERT_TRUE(queue.MoveTo(1, error)) << error;
  EXPECT_EQ(queue.Add("XY", 2, error), WriteQueue::Put::kQueued);
  OutputFile closed;
  ASSERT_TRUE(
      queue.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60), closed, error))
      << error;
  EXPECT_EQ(queue.DroppedPackets(), 0u);
  EXPECT_EQ(Slurp(path), "aXYdefghij");
}

// One that drops, while its disk (a pipe nobody reads yet) takes nothing: what finds the queue
// full is dropped and counted, the rest written in order once the reader comes.
TEST(MediaFileWriters, QueueThatDropsCountsWhatFindsItFull) {
  std::string error;
  const fs::path path = TempPath("stalled.fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OutputFile file;
  ASSERT_TRUE(file.Open(path.string(), error)) << error;
  const std::string big(1 << 20, 'b');  // far past what the pipe holds: the write stalls
  WriteQueue queue(big.size(), WriteQueue::WhenFull::kDrop);
  queue.Start(std::move(file));
  EXPECT_EQ(queue.Add(big.data(), big.size(), error), WriteQueue::Put::kQueued);
  EXPECT_EQ(queue.Add("late", 4, error), WriteQueue::Put::kDropped);
  EXPECT_EQ(queue.DroppedPackets(), 1u);
  EXPECT_EQ(queue.DroppedBytes(), 4u);
  std::string got;
  std::thread drain([&] {
    fcntl(reader, F_SETFL, 0);
    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.append(buffer, size_t(n));
  });
  OutputFile closed;
  EXPECT_TRUE(
      queue.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60), closed, error))
      << error;
  drain.join();
  close(reader);
  fs::remove(path);
  EXPECT_EQ(got, big);
}

// A patch is never dropped, even past the bound (it waits for room), and leaves the bound in
// force: bytes that extend the file (after the patch runs past the end, or after a move back to
// the end) are dropped when they do not fit, as before any move.
TEST(MediaFileWriters, APatchIsNeverDroppedAndLeavesTheBoundInForce) {
  std::string error;
  const fs::path path = TempPath("patched.bin");
  OutputFile file;
  ASSERT_TRUE(file.Open(path.string(), error)) << error;
  WriteQueue queue(4, WriteQueue::WhenFull::kDrop);
  queue.Start(std::move(file));
  const auto add = [&](const std::string& bytes) {
    return queue.Add(bytes.data(), bytes.size(), error);
  };
  EXPECT_EQ(add("abc"), WriteQueue::Put::kQueued);
  EXPECT_EQ(add("large"), WriteQueue::Put::kDropped);
  ASSERT_TRUE(queue.MoveTo(1, error)) << error;
  EXPECT_EQ(add("XYZW"), WriteQueue::Put::kQueued);  // patches "bc", then extends the file
  EXPECT_EQ(add("12345"), WriteQueue::Put::kDropped);
  ASSERT_TRUE(queue.MoveTo(0, error)) << error;
  EXPECT_EQ(add("ABCDEF"), WriteQueue::Put::kQueued);  // larger than the queue: waits, goes alone
  ASSERT_TRUE(queue.MoveTo(-1, error)) << error;
  EXPECT_EQ(add("67890"), WriteQueue::Put::kDropped);
  OutputFile closed;
  ASSERT_TRUE(
      queue.Finish(std::chrono::steady_clock::now() + std::chrono::seconds(60), closed, error))
      << error;
  EXPECT_EQ(queue.DroppedPackets(), 3u);
  EXPECT_EQ(queue.DroppedBytes(), 15u);
  EXPECT_EQ(Slurp(path), "ABCDEF");
  fs::remove(path);
}

// Outputs that never take data: a FIFO nobody opens is refused within the reader's wait, a
// pipe cannot be moved in, and one whose reader stops for good fails the finish by its deadline,
// naming the file, and its writing thread lets the output go (the reader then sees its end).
TEST(MediaFileWriters, OutputsThatNeverTakeDataEndByTheirDeadline) {
  using Clock = std::chrono::steady_clock;
  std::string error;
  const fs::path path = TempPath("unread.fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  {
    OutputFile file;
    const Clock::time_point begun = Clock::now();
    EXPECT_FALSE(file.Open(path.string(), error));
    EXPECT_EQ(error, "cannot open " + path.string() + ": nothing reads it");
    EXPECT_LT(Clock::now() - begun, OutputFile::kReaderWait + std::chrono::seconds(5));
  }
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OutputFile file;
  ASSERT_TRUE(file.Open(path.string(), error)) << error;
  EXPECT_FALSE(file.CanSeek());
  WriteQueue queue(8 << 20, WriteQueue::WhenFull::kDrop);
  queue.Start(std::move(file));
  const std::string big(4 << 20, 'b');  // far past what the pipe holds: the write stalls
  EXPECT_EQ(queue.Add(big.data(), big.size(), error), WriteQueue::Put::kQueued);
  EXPECT_FALSE(queue.MoveTo(0, error));
  EXPECT_EQ(error, "cannot move in " + path.string() + ": it is not a file one can seek in");
  EXPECT_EQ(queue.Add("tail", 4, error), WriteQueue::Put::kQueued);
  OutputFile closed;
  EXPECT_FALSE(queue.Finish(Clock::now() + std::chrono::milliseconds(300), closed, error));
  EXPECT_EQ(error.rfind("cannot finish " + path.string() +
                            ": it took no data for 0 s at the stop; 4 bytes were not written",
                        0),
            0u)
      << error;
  // The end of the pipe comes once the thread has given up and closed it.
  fcntl(reader, F_SETFL, 0);
  char buffer[65536];
  std::size_t got = 0;
  for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got += std::size_t(n);
  EXPECT_LT(got, big.size());
  close(reader);
  fs::remove(path);
}

// A stop its caller makes (an SDK program's engine stop) holds where the program decided none, and
// is taken back as it ends so that a next run decides its own; a program's decision, made before
// or meanwhile, holds over it and stays.
TEST(StopClock, AStopOfItsOwnGivesWayToTheProgramsAndIsTakenBack) {
  const Deadline call = std::chrono::steady_clock::now();
  const Deadline program = call - std::chrono::seconds(1);
  {
    const OwnStop own(call);
    EXPECT_EQ(StopMoment(), call);
    EXPECT_EQ(StopDeadline(), call + kStopWait);
  }
  EXPECT_EQ(StopMoment(), Deadline());
  const media_test::StopByHand none({});  // takes back what the program decides below
  {
    const OwnStop own(call);
    DecideStop(program);  // the program decides while that stop runs
  }
  EXPECT_EQ(StopMoment(), program);
  { const OwnStop own(call); }
  EXPECT_EQ(StopMoment(), program);
}

// The last resort, armed at a stop's moment long past, ends the process a second after its arming
// with its line and status 1, whatever holds the stop's thread; one that went first says nothing.
TEST(StopClock, TheLastResortEndsAStuckStopWithItsLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Deadline past = std::chrono::steady_clock::now() - kLastResort;
  EXPECT_EXIT(
      {
        {
          const LastResort gone(past, [] { return std::string("disarmed\n"); });
        }
        const LastResort stuck(past, [] { return NotStoppedLine("prog: a.xml", "the engine"); });
        std::this_thread::sleep_for(std::chrono::minutes(5));  // a stop that never ends
      },
      testing::ExitedWithCode(1),
      testing::AllOf(
          testing::HasSubstr("prog: a.xml: the engine did not stop within 12 s; ended without "
                             "saving\n"),
          testing::Not(testing::HasSubstr("disarmed"))));
}

// A stop that reaches the writer after its deadline (a starved process) loses nothing when the
// thread has nothing left to write: with no byte given, or once the thread has caught up (what
// it gathered reached the file), the finish waits for the close and succeeds.
TEST(MediaFileWriters, AFinishPastItsDeadlineWithNothingLeftSucceeds) {
  using Clock = std::chrono::steady_clock;
  for (const std::string bytes : {"", "late"}) {
    SCOPED_TRACE(bytes);
    std::string error;
    const fs::path path = TempPath("late.bin");
    OutputFile file;
    ASSERT_TRUE(file.Open(path.string(), error)) << error;
    WriteQueue queue(1 << 20, WriteQueue::WhenFull::kDrop);
    queue.Start(std::move(file));
    if (!bytes.empty()) {
      ASSERT_EQ(queue.Add(bytes.data(), bytes.size(), error), WriteQueue::Put::kQueued);
      const Clock::time_point limit = Clock::now() + std::chrono::seconds(60);  // only a hang
      while (fs::file_size(path) < bytes.size() && Clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    OutputFile closed;
    EXPECT_TRUE(queue.Finish(Clock::now() - std::chrono::seconds(1), closed, error)) << error;
    EXPECT_EQ(Slurp(path), bytes);
    fs::remove(path);
  }
}

// A file that another writer holds is refused untouched: the first writer's bytes stay, and
// the file is free again once it closes.
TEST(MediaFileWriters, AFileAnotherWriterHoldsIsRefusedUntouched) {
  std::string error;
  const fs::path path = TempPath("held.bin");
  OutputFile first;
  ASSERT_TRUE(first.Open(path.string(), error)) << error;
  ASSERT_TRUE(first.Write("first", 5, error)) << error;
  ASSERT_EQ(std::fflush(nullptr), 0);
  {
    OutputFile second;
    EXPECT_FALSE(second.Open(path.string(), error));
    EXPECT_EQ(error, "cannot write " + path.string() + ": another program is writing it");
  }
  ASSERT_TRUE(first.Write("!", 1, error)) << error;
  ASSERT_TRUE(first.Close(error)) << error;
  EXPECT_EQ(Slurp(path), "first!");
  OutputFile again;
  EXPECT_TRUE(again.Open(path.string(), error)) << error;
  EXPECT_TRUE(again.Close(error)) << error;
  EXPECT_EQ(Slurp(path), "");
  fs::remove(path);
}

// What another program does between an open and the lock that follows it, run once at the next
// lock taken in this process (see flock below).
std::function<void()> gBeforeNextLock;

// Another program acts between an open and its lock: it removes the file, or removes it and
// starts writing a new one at the path. Whoever locked then still holds the file the path names:
// the writer's bytes are at the path, and a remover leaves a file that another writer holds.
TEST(MediaFileWriters, AFileReplacedBeforeItsLockIsNotTheOneHeld) {
  std::string error;
  const fs::path path = TempPath("replaced.bin");
  {
    SCOPED_TRACE("a writer whose file is removed");
    gBeforeNextLock = [&] { EXPECT_TRUE(RemoveUnlessHeld(path.string())); };
    OutputFile writer;
    ASSERT_TRUE(writer.Open(path.string(), error)) << error;
    EXPECT_FALSE(gBeforeNextLock);
    ASSERT_TRUE(writer.Write("mine", 4, error)) << error;
    ASSERT_TRUE(writer.Close(error)) << error;
    EXPECT_EQ(Slurp(path), "mine");
  }
  {
    SCOPED_TRACE("a remover whose file is replaced by a held one");
    std::ofstream(path) << "old";
    OutputFile other;
    gBeforeNextLock = [&] {
      fs::remove(path);
      ASSERT_TRUE(other.Open(path.string(), error)) << error;
    };
    EXPECT_FALSE(RemoveUnlessHeld(path.string()));
    EXPECT_FALSE(gBeforeNextLock);
    ASSERT_TRUE(other.Write("other", 5, error)) << error;
    ASSERT_TRUE(other.Close(error)) << error;
    EXPECT_EQ(Slurp(path), "other");
  }
  fs::remove(path);
}

// An output that is an input of the run, under its own name, a link or another hard link, is
// refused before anything is truncated: the files the readers hold and the declared ones alike.
// A file the run no longer reads may be written.
TEST(MediaFileWriters, AnInputOfTheRunIsRefusedAsAnOutputUntouched) {
  std::string error;
  const fs::path wav = TempPath("input.wav"), y4m = TempPath("input.y4m"),
                 other = TempPath("declared.bin"), link = TempPath("link.wav"),
                 hard = TempPath("hard.y4m");
  {
    WavWriter writer;
    ASSERT_TRUE(writer.Open(wav.string(), 8000, 1, error)) << error;
    const std::int16_t samples[4] = {1, 2, 3, 4};
    ASSERT_TRUE(writer.Write(samples, 4, error) && writer.Close(error)) << error;
    Y4mWriter pictures;
    ASSERT_TRUE(pictures.Open(y4m.string(),
                              MakeY4mHeader(16, 16, Chroma::k420, Interlace::kProgressive), error))
        << error;
    const std::vector<std::uint8_t> picture(16 * 16 * 3 / 2, 9);
    ASSERT_TRUE(pictures.Write(picture.data(), error) && pictures.Close(error)) << error;
  }
  std::ofstream(other) << "declared";
  fs::create_symlink(wav, link);
  fs::create_hard_link(y4m, hard);
  struct Case {
    fs::path output, input;
  };
  const Case cases[] = {{wav, wav}, {link, wav}, {y4m, y4m}, {hard, y4m}, {other, other}};
  {
    WavReader wavReader;
    ASSERT_TRUE(wavReader.OpenFile(wav.string(), error)) << error;
    Y4mReader y4mReader;
    ASSERT_TRUE(y4mReader.MapFile(y4m.string(), error)) << error;
    const RunInput declared(other.string());
    for (const Case& c : cases) {
      const auto size = fs::file_size(c.input);
      OutputFile out;
      EXPECT_FALSE(out.Open(c.output.string(), error)) << c.output;
      EXPECT_EQ(error, "cannot write " + c.output.string() + ": it is an input of this run" +
                           (c.output == c.input ? "" : " (" + c.input.string() + ")"));
      EXPECT_EQ(fs::file_size(c.input), size) << c.output;
    }
  }
  for (const Case& c : cases) {
    OutputFile out;
    EXPECT_TRUE(out.Open(c.output.string(), error)) << error;
    EXPECT_TRUE(out.Close(error)) << error;
  }
  for (const fs::path& path : {wav, y4m, other, link, hard}) fs::remove(path);
}

// A file held for the run is another program's to everyone else, and this run's own outputs
// open it; an empty one the hold made goes with the hold.
TEST(MediaFileWriters, AFileHeldForTheRunIsOpenedByItsOwnOutputsOnly) {
  std::string error;
  const fs::path path = TempPath("held_for_run.bmp"), empty = TempPath("held_empty.bmp");
  {
    RunHold hold, unused;
    ASSERT_TRUE(hold.Take(path.string(), error)) << error;
    ASSERT_TRUE(unused.Take(empty.string(), error)) << error;
    const int another = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_NE(flock(another, LOCK_EX | LOCK_NB), 0);
    close(another);
    OutputFile image;
    ASSERT_TRUE(image.Open(path.string(), error)) << error;
    ASSERT_TRUE(image.Write("image", 5, error) && image.Close(error)) << error;
    RunHold second;
    EXPECT_TRUE(second.Take(path.string(), error)) << "the run's own hold: " << error;
  }
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_EQ(Slurp(path), "image");
}

TEST(BoardLayout, PacksGroupsAndFieldsAndUnpacksToTheSamePicture) {
  for (const int height : {288, 576}) {
    SCOPED_TRACE(height);
    const int width = 32;
    Picture422 in;
    in.Resize(width, height);
    for (std::size_t i = 0; i < in.y.size(); ++i) in.y[i] = PatternByte(i, 0);
    for (std::size_t i = 0; i < in.cb.size(); ++i)
      in.cb[i] = PatternByte(i, 1), in.cr[i] = PatternByte(i, 2);
    std::vector<std::uint8_t> board(BoardPictureBytes(width, height));
    PackBoardLayout(in.y.data(), in.cb.data(), in.cr.data(), width, height,
                    BoardFieldsApart(height), board.data());
    // Line 1, second group: its own line below 289 lines, in the second field above.
    const std::size_t stored = height > 288 ? height / 2 : 1;
    const std::uint8_t* group = board.data() + stored * 2 * width + 32;
    EXPECT_EQ(group[0], in.y[width + 16]);
    EXPECT_EQ(group[16], in.cb[width / 2 + 8]);
    EXPECT_EQ(group[31], in.cr[width / 2 + 15]);
    Picture422 out;
    out.Resize(width, height);
    UnpackBoardLayout(board.data(), width, height, BoardFieldsApart(height), out.y.data(),
                      out.cb.data(), out.cr.data());
    EXPECT_EQ(out.y, in.y);
    EXPECT_EQ(out.cb, in.cb);
    EXPECT_EQ(out.cr, in.cr);
  }
}

}  // namespace
}  // namespace media

// The C library's lock, after what a test put between a writer's open and its lock.
extern "C" int flock(int fd, int operation) noexcept {
  if (auto action = std::exchange(media::gBeforeNextLock, nullptr)) action();
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}
