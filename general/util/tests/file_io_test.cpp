/*
 * Runs the file functions on real files in a temporary folder. A table of modes checks what an
 * open does to a missing or existing file, one test follows a single handle through writing,
 * seeking and reading, and the last converts URLs to paths.
 */
#include "general/util/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "general/os/tests/os_test_helpers.h"

namespace {

struct OpenCase {
  const char* name;
  const char* mode;
  bool exists;  // the file holds "old" before the open
  bool opens;
  // A case that opens must have a text here, since the test passes it to strcmp.
  const char* textAfter;  // nullptr: no file afterwards
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class FileOpenModes : public testing::TestWithParam<OpenCase> {};

TEST_P(FileOpenModes, OpensCreatesOrTruncates) {
  const OpenCase& c = GetParam();
  ostest::TempFolder folder;
  const std::string path = folder.File("f.mp4");
  if (c.exists) ostest::WriteText(path, "old");
  // The 99s show that a successful open sets both words, also when the size is 0.
  uint32_t size[2] = {99, 99};
  HANDLE file = UT_FileOpen(path.c_str(), c.mode, size);
  EXPECT_EQ(file != 0, c.opens);
  if (file) {
    // A kept file reports the three bytes of "old"; a created or truncated one reports 0.
    EXPECT_EQ(size[0], strcmp(c.textAfter, "old") == 0 ? 3u : 0u);
    EXPECT_EQ(size[1], 0u);
    EXPECT_EQ(UT_FileClose(file), 0);
  }
  if (c.textAfter) {
    EXPECT_EQ(ostest::ReadText(path), c.textAfter);
  } else {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// The plus sign alone is enough to create or truncate, even beside r. The letter b changes
// nothing, and "ab" has none of the letters that grant access, so the open fails and the file
// keeps its text.
INSTANTIATE_TEST_SUITE_P(FileIo, FileOpenModes,
                         testing::Values(OpenCase{"ReadMissing", "rb", false, false, nullptr},
                                         OpenCase{"ReadExisting", "rb", true, true, "old"},
                                         OpenCase{"WriteCreates", "wb", false, true, ""},
                                         OpenCase{"WriteTruncates", "wb", true, true, ""},
                                         OpenCase{"ReadPlusTruncates", "r+b", true, true, ""},
                                         OpenCase{"ReadPlusCreates", "r+", false, true, ""},
                                         OpenCase{"WritePlusTruncates", "w+", true, true, ""},
                                         OpenCase{"NoAccessLetter", "ab", true, false, "old"}),
                         [](const testing::TestParamInfo<OpenCase>& info) {
                           return info.param.name;
                         });

TEST(FileIo, WritesSeeksAndReadsBack) {
  ostest::TempFolder folder;
  // Characters outside any single-byte code page: the name is taken as UTF-8.
  const std::string path = folder.File("\xC3\xA9t\xC3\xA9 \xE6\xBC\xA2.mp4");
  HANDLE file = UT_FileOpen(path.c_str(), "w+b", nullptr);
  ASSERT_NE(file, 0u);
  EXPECT_EQ(UT_FileWrite(file, "moovmdat", 8), 0);
  EXPECT_EQ(UT_FileTell(file), 8);
  EXPECT_EQ(UT_FileSeek(file, 4, 0), 0);
  // Five zeroed bytes for a read of four leave the terminator that the string comparison needs.
  char text[5] = {};
  EXPECT_EQ(UT_FileRead(file, text, 4), 0);
  EXPECT_STREQ(text, "mdat");
  // The high word counts units of 4 GB, so (2, 1) is 2 + 2^32. Seeking alone does not lengthen the
  // file, which still holds eight bytes at the end.
  EXPECT_EQ(UT_FileSeek(file, 2, 1), 0);  // past 4 GB, nothing written there
  EXPECT_EQ(UT_FileTell(file), (int64_t(1) << 32) + 2);
  EXPECT_EQ(UT_FileFlush(file), 0);
  EXPECT_EQ(UT_FileClose(file), 0);
  EXPECT_EQ(ostest::ReadText(path), "moovmdat");

  EXPECT_EQ(UT_FileOpen(folder.File("\xF0\x9F\x98\x80").c_str(), "wb", nullptr),
            0u);  // 4-byte UTF-8
  // The handle was closed above, so both calls must fail. No open has succeeded since, so no new
  // file can have taken over its value.
  EXPECT_EQ(UT_FileTell(file), -1);
  EXPECT_EQ(UT_FileClose(file), -1);
}

TEST(FileIo, ConvertsFileUrls) {
  // Eight bytes hold "/a b" with its terminator but not the 14 characters of "/too/long/path".
  char path[8];
  EXPECT_EQ(UT_FileURLToPath("file:/a%20b", path, sizeof path), 0);
  EXPECT_STREQ(path, "/a b");
  EXPECT_EQ(UT_FileURLToPath("http://a/b", path, sizeof path), -1);
  EXPECT_EQ(UT_FileURLToPath("file:/too/long/path", path, sizeof path), -1);
  EXPECT_EQ(UT_FileURLToPath(nullptr, path, sizeof path), -1);
}

}  // namespace
