/*
 * Runs the file, search and mapping calls against the real file system. The fixture gives each of
 * its tests a fresh folder and removes it afterwards; the two plain FileMapping tests use memory
 * without a file. Within a test the steps build on each other: file position, size and last error
 * carry over from one call to the next, so their order matters.
 */
#include "win32/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "win32/sync.h"

namespace {

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the final name in place of the X's.
    char pattern[] = "/tmp/kr4-win32-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + folder_).c_str()); }

  std::string Path(const char* name) const { return folder_ + "/" + name; }

  std::string folder_;
};

TEST_F(FileTest, WriteSeekReadSizeTruncate) {
  HANDLE file = CreateFileA(Path("a.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD count = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &count, nullptr));
  EXPECT_EQ(count, 11u);
  EXPECT_EQ(GetFileSize(file, nullptr), 11u);
  EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  // The read asks for 16 bytes but only 11 - 6 = 5 are left; `count`, not a terminator, gives the
  // length.
  EXPECT_EQ(std::string(buffer, count), "world");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(count, 0u);  // end of file is success with nothing read

  LARGE_INTEGER move, position;
  // Five back from the end at 11 is position 6, where SetEndOfFile then cuts the file.
  move.QuadPart = -5;
  ASSERT_TRUE(SetFilePointerEx(file, move, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 6);
  EXPECT_TRUE(SetEndOfFile(file));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size.QuadPart, 6);
  // Cleared first because INVALID_SET_FILE_POINTER can also be the low half of a valid position;
  // the last error decides. Seven back from 6 would be -1.
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(file, -7, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  LONG high = 1;  // 4 GB + 2: a sparse position beyond 32 bits
  // The upper half of the position goes in through `high` and the new upper half comes back the
  // same way.
  EXPECT_EQ(SetFilePointer(file, 2, &high, FILE_BEGIN), 2u);
  EXPECT_EQ(high, 1);
  EXPECT_TRUE(FlushFileBuffers(file));
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_TRUE(DeleteFileA(Path("a.bin").c_str()));
  // The second delete shows that the first one removed the file, and which error a missing file
  // gives.
  EXPECT_FALSE(DeleteFileA(Path("a.bin").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileTest, DispositionsAndErrors) {
  std::string path = Path("b.txt");
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Without an OVERLAPPED the count pointer may still be null.
  WriteFile(file, "xyz", 3, nullptr, nullptr);
  CloseHandle(file);

  // The rows run in order on the same folder: `path` exists from the start with three bytes, the
  // CREATE_ALWAYS row empties it, and "new" is created by its own row. An open that succeeds
  // reports through the last error whether the file was already there.
  struct Case {
    std::string path;
    DWORD disposition;
    bool opens;
    DWORD error;
  } cases[] = {
      {path, CREATE_NEW, false, ERROR_FILE_EXISTS},
      {path, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {path, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {Path("missing"), OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {Path("missing/x"), CREATE_ALWAYS, false, ERROR_FILE_NOT_FOUND},
      {Path("new"), OPEN_ALWAYS, true, ERROR_SUCCESS},
      {folder_, OPEN_EXISTING, false, ERROR_ACCESS_DENIED},
      {path, 9, false, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // A value no row expects, so a call that leaves the last error untouched fails the test, even
    // when the open succeeds.
    SetLastError(12345);
    HANDLE h =
        CreateFileA(c.path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, 0);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.path << " " << c.disposition;
    EXPECT_EQ(GetLastError(), c.error) << c.path << " " << c.disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // CREATE_ALWAYS above emptied the file; backslashes work as separators.
  std::string windowsPath = path;
  // Only the last separator is changed, so the path mixes both kinds.
  windowsPath[windowsPath.rfind('/')] = '\\';
  // Widening byte by byte is enough because the path is plain ASCII.
  HANDLE again = CreateFileW(std::u16string(windowsPath.begin(), windowsPath.end()).c_str(),
                             GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(again, nullptr), 0u);
  CloseHandle(again);
}

TEST_F(FileTest, OverlappedOffsetsAndEvent) {
  HANDLE file = CreateFileA(Path("c.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, 0);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED at{};
  // Four bytes written at offset 4 of an empty file make it 8 bytes long, with a gap in front.
  at.Offset = 4;
  at.hEvent = event;
  ASSERT_TRUE(WriteFile(file, "abcd", 4, nullptr, &at));
  // With no count pointer given, the number of bytes written is found here.
  EXPECT_EQ(at.InternalHigh, 4u);
  // A zero time-out only polls, so the event must already be set when WriteFile returns.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(GetFileSize(file, nullptr), 8u);
  char buffer[4];
  DWORD count = 0;
  // Two of the file's 8 bytes lie past offset 6, so a read of four gives "cd" and a count of 2.
  at.Offset = 6;
  ASSERT_TRUE(ReadFile(file, buffer, 4, &count, &at));
  EXPECT_EQ(std::string(buffer, count), "cd");
  CloseHandle(event);
  CloseHandle(file);
}

TEST_F(FileTest, FindFilesByWildcardWithoutRegardToCase) {
  // "B.CPE" tests the case rule, "c.cpe.txt" must stay out because the pattern has to match the
  // whole name, and the brackets in "d[1].cpe" must count as ordinary characters.
  for (const char* name : {"a.cpe", "B.CPE", "c.cpe.txt", "d[1].cpe"}) {
    HANDLE h = CreateFileA(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, 0);
    WriteFile(h, "12345", 5, nullptr, nullptr);
    CloseHandle(h);
  }
  std::string pattern = folder_ + "\\*.cpe";
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  // The first match comes with the search handle itself; the loop below adds only the later ones.
  std::vector<std::string> names{found.cFileName};
  EXPECT_EQ(found.nFileSizeLow, 5u);
  EXPECT_EQ(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  while (FindNextFileA(search, &found)) names.push_back(found.cFileName);
  // Read straight after the loop: this error tells the end of the list from a failed search.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(search));
  // The search promises no order. Sorting by byte value puts the capital "B" before "a".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B.CPE", "a.cpe", "d[1].cpe"}));

  // Read as a set of characters, "[1]" would look for "d1." and miss this file.
  search = FindFirstFileA((folder_ + "/d[1].*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(found.cFileName, "d[1].cpe");
  FindClose(search);

  SetLastError(0);
  // A folder without a match and a folder that does not exist give different errors.
  EXPECT_EQ(FindFirstFileA((folder_ + "/*.none").c_str(), &found), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA((folder_ + "/missing/*").c_str(), &found), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileMapping, AnonymousViewsShareMemoryAndOutliveTheHandle) {
  // INVALID_HANDLE_VALUE asks for memory without a file, here 1 MiB.
  HANDLE mapping =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1 << 20, nullptr);
  ASSERT_NE(mapping, 0u);
  // Length 0 maps everything from the offset to the end.
  auto* whole = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // 65536 is the granularity Windows asks of view offsets.
  auto* tail = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 65536, 4096));
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(whole[12345], 0);  // zero-filled
  tail[7] = 0x5A;
  // Byte 7 of the tail is byte 65543 of the whole, so both views must show the same memory.
  EXPECT_EQ(whole[65536 + 7], 0x5A);
  EXPECT_TRUE(CloseHandle(mapping));
  whole[(1 << 20) - 1] = 1;  // still mapped while views remain
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(UnmapViewOfFile(tail));
  // The address is no longer a view after the first call, so unmapping it again must fail.
  EXPECT_FALSE(UnmapViewOfFile(tail));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(FileMapping, BadArguments) {
  SetLastError(0);
  // With no file to take a size from, a size of zero is an error.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE readOnly =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr);
  ASSERT_NE(readOnly, 0u);
  // A view may not ask for more access than its mapping was created with.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Offset 4096 is where this mapping ends, and 8192 bytes is twice its size; neither view fits.
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_READ, 0, 4096, 0), nullptr);
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 8192), nullptr);
  EXPECT_EQ(MapViewOfFile(0x999999, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(readOnly);
}

TEST_F(FileTest, FileMappingGrowsTheFileAndWritesThrough) {
  HANDLE file = CreateFileA(Path("m.bin").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, 0);
  // The file is still empty here, so the mapping has to extend it to 8192 bytes.
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 8192, nullptr);
  ASSERT_NE(mapping, 0u);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  memcpy(view + 100, "mapped", 6);
  // View and mapping are both gone before the check, while the file handle stays open to read the
  // result back.
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  EXPECT_EQ(GetFileSize(file, nullptr), 8192u);
  SetFilePointer(file, 100, nullptr, FILE_BEGIN);
  char buffer[6];
  DWORD count = 0;
  // Reading through the file handle shows that bytes stored through the view are in the file at
  // the same offset, 100.
  ReadFile(file, buffer, 6, &count, nullptr);
  EXPECT_EQ(std::string(buffer, count), "mapped");
  CloseHandle(file);
}

}  // namespace
