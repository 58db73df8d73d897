// MMF side files: the header, configuration record, group records and end word byte
// for byte; groups of several units; configuration changes; refused modes and times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/auth/ut_mmf_stream.h"
#include "general/mp4/tests/mp4_test_helpers.h"
#include "general/os/tests/os_test_helpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the pointer to info as given, so the caller's array has to outlive the use of the
// configuration. The numbers turn up again in the file: 0x1234 as 00 12 34, 2000000 as 00 1E 84 80
// and 1000000 as 00 0F 42 40.
AU_DecoderConfig Config(uint8_t* info = nullptr, uint32_t infoSize = 0) {
  AU_DecoderConfig config{};
  config.timeScale = 90000;
  config.objectTypeIndication = 0x20;
  config.streamType = 4;
  config.bufferSizeDB = 0x1234;
  config.maxBitrate = 2000000;
  config.avgBitrate = 1000000;
  config.decoderSpecificInfo = info;
  config.decoderSpecificInfoSize = infoSize;
  return config;
}

class MmfStream : public testing::Test {
 protected:
  std::string Path() const { return folder_.File("s.mmf"); }
  ostest::TempFolder folder_;
};

TEST_F(MmfStream, OneUnitFileLayout) {
  std::vector<uint8_t> data(100, 0xAB);
  {
    UT_MMFOutputStream mmf(Path().c_str(), "MP4V", 0x123456);
    const AU_DecoderConfig config = Config();
    ASSERT_EQ(0, mmf.open(&config));
    const AU_AccessUnit unit{3000, 0, AU_FLAG_RANDOM_ACCESS, data.data(), 100, 0};
    ASSERT_EQ(0, mmf.writeAU(&unit));
    // The position is where the unit's data begins: after header (16), configuration record (21)
    // and unit record (16), so 53. stats[2] below counts the 100 data bytes too, but not yet the
    // end word, which comes with close.
    EXPECT_EQ(16u + 21u + 16u, mmf.dataPosition());
    uint32_t stats[AU_STATS_WORDS];
    mmf.getStats(stats);
    EXPECT_EQ(1u, stats[0]);
    EXPECT_EQ(16u + 21u + 16u + 100u, stats[2]);
    EXPECT_EQ(90000u, stats[6]);
    EXPECT_EQ(0, mmf.close());
  }
  const Bytes file = mp4test::ReadBytes(Path());
  ASSERT_EQ(16u + 21u + 16u + 100u + 4u, file.size());
  EXPECT_EQ("magnet", std::string(file.begin(), file.begin() + 6));
  EXPECT_EQ(0u, file[6] << 8 | file[7]);
  EXPECT_EQ("MP4V", std::string(file.begin() + 8, file.begin() + 12));
  EXPECT_EQ(90000u, mp4test::Word(file, 12));
  // The length word counts the 17 bytes after it: tag 0x04, the size 13 spread over three bytes
  // (80 80 0D) and 13 bytes of fields. 0x11 is stream type 4 shifted left by two, with the low bit
  // set.
  const Bytes record = {0,    0,    0,    17,   0x04, 0x80, 0x80, 13,   0x20, 0x11, 0x00,
                        0x12, 0x34, 0x00, 0x1E, 0x84, 0x80, 0x00, 0x0F, 0x42, 0x40};
  EXPECT_EQ(record, Bytes(file.begin() + 16, file.begin() + 37));
  // A unit's record is four words: data size, composition time, decoding time, and the
  // constructor's 0x123456 above the unit's flags in the lowest byte.
  EXPECT_EQ(100u, mp4test::Word(file, 37));
  EXPECT_EQ(3000u, mp4test::Word(file, 41));
  EXPECT_EQ(0u, mp4test::Word(file, 45));
  EXPECT_EQ(0x12345601u, mp4test::Word(file, 49));
  EXPECT_EQ(0xABu, file[53]);
  EXPECT_EQ(0u, mp4test::Word(file, file.size() - 4));
}

TEST_F(MmfStream, GroupOfThreeAndConfigurationChange) {
  uint8_t info[3] = {1, 2, 3};
  std::vector<uint8_t> a(10, 1), b(20, 2), c(30, 3);
  {
    UT_MMFOutputStream mmf(Path().c_str(), "MP4A", 0);
    mmf.setMode(3);
    const AU_DecoderConfig config = Config();
    ASSERT_EQ(0, mmf.open(&config));
    const AU_AccessUnit units[3] = {
        {0, 0, 1, a.data(), 10, 0}, {10, 10, 0, b.data(), 20, 0}, {20, 20, 0, c.data(), 30, 0}};
    ASSERT_EQ(0, mmf.writeAUs(units, 3));
    const AU_DecoderConfig changed = Config(info, 3);
    ASSERT_EQ(0, mmf.configure(&changed));
    const AU_AccessUnit next{30, 30, 1, a.data(), 10, 0};
    ASSERT_EQ(0, mmf.writeAU(&next));
    EXPECT_EQ(0, mmf.close());
  }
  const Bytes file = mp4test::ReadBytes(Path());
  // Header and first configuration take 16 + 21 bytes. The three 16-byte records then stand
  // together (48 bytes), and the data of the three units follows them (10 + 20 + 30 = 60).
  size_t at = 37;
  EXPECT_EQ(3u, mp4test::Word(file, at + 12) & 0xFF);  // random access, another follows
  EXPECT_EQ(2u, mp4test::Word(file, at + 28) & 0xFF);
  EXPECT_EQ(0u, mp4test::Word(file, at + 44) & 0xFF);
  at += 48;
  EXPECT_EQ(Bytes(10, 1), Bytes(file.begin() + at, file.begin() + at + 10));
  EXPECT_EQ(Bytes(30, 3), Bytes(file.begin() + at + 30, file.begin() + at + 60));
  at += 60;
  EXPECT_EQ(10u + 28u, mp4test::Word(file, at));  // the unit and the 28-byte configuration
  // 0x80 tells that a configuration stands before the unit's data; 0x01 is random access.
  EXPECT_EQ(0x81u, mp4test::Word(file, at + 12));
  EXPECT_EQ(24u, mp4test::Word(file, at + 16));  // length word of the new configuration
  // Skips the record (16), the length word (4), the outer tag with its size bytes (4) and the
  // fixed fields (13). The tag found there opens 7 bytes, 05 with three size bytes and the info 1
  // 2 3, which make the 21-byte configuration 28 long.
  EXPECT_EQ(0x05, file[at + 16 + 4 + 4 + 13]);
}

struct RefusalCase {
  const char* name;
  uint16_t mode;
  int openResult;
  int configureResult;
  int groupResult;  // writing two units at once
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MmfModes : public MmfStream, public testing::WithParamInterface<RefusalCase> {};

TEST_P(MmfModes, ModeDecides) {
  const RefusalCase& c = GetParam();
  UT_MMFOutputStream mmf(Path().c_str(), "????", 0);
  mmf.setMode(c.mode);
  const AU_DecoderConfig config = Config();
  ASSERT_EQ(c.openResult, mmf.open(&config));
  // For modes refused at open the other two results of the case are not looked at.
  if (c.openResult != 0) return;
  EXPECT_EQ(c.configureResult, mmf.configure(&config));
  uint8_t byte = 0;
  const AU_AccessUnit units[2] = {{0, 0, 1, &byte, 1, 0}, {1, 1, 0, &byte, 1, 0}};
  EXPECT_EQ(c.groupResult, mmf.writeAUs(units, 2));
  // Negative times are refused in each mode that opens, whatever it allows otherwise.
  const AU_AccessUnit negative{-1, -1, 0, &byte, 1, 0};
  EXPECT_EQ(1000, mmf.writeAU(&negative));
}

INSTANTIATE_TEST_SUITE_P(Cases, MmfModes,
                         testing::Values(RefusalCase{"SingleUnits", 0, 0, 1000, 1000},
                                         RefusalCase{"Groups", 1, 0, 1000, 0},
                                         RefusalCase{"Two", 2, 1000, 0, 0},
                                         RefusalCase{"Changes", 3, 0, 0, 0},
                                         RefusalCase{"Four", 4, 1000, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MmfStream, RepeatedUnitsLeftOutOnceUnitsWereWritten) {
  uint8_t byte = 7;
  {
    UT_MMFOutputStream mmf(Path().c_str(), "BIFU", 0);
    const AU_DecoderConfig config = Config();
    ASSERT_EQ(0, mmf.open(&config));
    // Flags 3 are random access (1) and repeated (2). The first unit is written in spite of its
    // mark, as nothing came before it; the second returns 0 but adds nothing to the count or the
    // file.
    const AU_AccessUnit first{0, 0, 3, &byte, 1, 0}, again{10, 10, 3, &byte, 1, 0};
    ASSERT_EQ(0, mmf.writeAU(&first));
    ASSERT_EQ(0, mmf.writeAU(&again));
    uint32_t stats[AU_STATS_WORDS];
    mmf.getStats(stats);
    EXPECT_EQ(1u, stats[0]);
  }
  // No close was called, yet the 4 bytes of the end word are expected, so the destructor has to
  // finish the file. The single unit takes 17 bytes, its record and one byte of data.
  EXPECT_EQ(37u + 17u + 4u, mp4test::ReadBytes(Path()).size());
}

}  // namespace
