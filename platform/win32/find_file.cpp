/*
 * Lists folders for the Find calls. The first call splits the pattern into folder and wildcards,
 * reads the whole folder and stores the matching entries in a search object behind the handle.
 * Later calls step through that snapshot, so files created or deleted meanwhile do not change it.
 */
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win32/file.h"

namespace {

class SearchObject : public Kr4Object {
 public:
  explicit SearchObject(std::vector<WIN32_FIND_DATAA> entries) : entries_(std::move(entries)) {}

  // The next entry; false at the end.
  bool Next(WIN32_FIND_DATAA* found) {
    std::lock_guard<std::mutex> hold(lock_);
    if (next_ >= entries_.size()) return false;
    *found = entries_[next_++];
    return true;
  }

 private:
  // Guards next_, so threads sharing one search each get different entries.
  std::mutex lock_;
  const std::vector<WIN32_FIND_DATAA> entries_;
  size_t next_ = 0;
};

// Windows wildcards as an fnmatch pattern: '[' and '\' have no special meaning
// there, and "*.*" matches names without a dot too.
std::string Wildcards(const std::string& windows) {
  if (windows == "*.*") return "*";
  std::string out;
  for (char c : windows) {
    // "a[1].txt" becomes "a\[1].txt", so the bracket matches itself instead of opening a character
    // set.
    if (c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Fills in one entry, or returns false and leaves it alone. stat follows symbolic links: a link to
// a folder is listed as a folder, and a dangling link is skipped.
bool Describe(const std::string& folder, const char* name, WIN32_FIND_DATAA* entry) {
  struct stat info;
  if (strlen(name) >= MAX_PATH || stat((folder + "/" + name).c_str(), &info) != 0) return false;
  *entry = WIN32_FIND_DATAA{};
  entry->dwFileAttributes =
      S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (!(info.st_mode & S_IWUSR)) entry->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  entry->ftCreationTime = Kr4FileTimeFromTimespec(info.st_ctim);
  entry->ftLastAccessTime = Kr4FileTimeFromTimespec(info.st_atim);
  entry->ftLastWriteTime = Kr4FileTimeFromTimespec(info.st_mtim);
  // The 64-bit size is split in two: 5 GiB gives high 1 and low 0x40000000.
  entry->nFileSizeHigh = DWORD(uint64_t(info.st_size) >> 32);
  entry->nFileSizeLow = DWORD(info.st_size);
  // Fits with its zero, since names of MAX_PATH bytes or more were turned away above.
  strcpy(entry->cFileName, name);
  return true;
}

}  // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found) {
  if (pattern == nullptr || found == nullptr || *pattern == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path(pattern);
  std::replace(path.begin(), path.end(), '\\', '/');
  size_t slash = path.rfind('/');
  // "logs\*.txt" gives folder "logs" and wildcards "*.txt"; "/x*" searches the root and "x*" the
  // current folder. A pattern ending in a slash leaves empty wildcards, which match no name.
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string wildcards = Wildcards(path.substr(slash == std::string::npos ? 0 : slash + 1));
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<WIN32_FIND_DATAA> entries;
  while (dirent* item = readdir(dir)) {
    WIN32_FIND_DATAA entry;
    // Without FNM_PERIOD, "*" also matches names that begin with a dot. The pattern is tested
    // first, so stat runs only for matching names.
    if (fnmatch(wildcards.c_str(), item->d_name, FNM_CASEFOLD) == 0 &&
        Describe(folder, item->d_name, &entry))
      entries.push_back(entry);
  }
  closedir(dir);
  if (entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<SearchObject>(std::move(entries));
  // Cannot fail, as `entries` was not empty.
  search->Next(found);
  HANDLE handle = Kr4CreateHandle(std::move(search));
  // Kr4CreateHandle signals failure with 0, but callers of this function test for
  // INVALID_HANDLE_VALUE.
  return handle ? handle : INVALID_HANDLE_VALUE;
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA found) {
  std::shared_ptr<SearchObject> search = Kr4ObjectAs<SearchObject>(handle);
  if (!search) return FALSE;
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (search->Next(found)) return TRUE;
  SetLastError(ERROR_NO_MORE_FILES);
  return FALSE;
}

BOOL FindClose(HANDLE handle) {
  // Refuses handles of other kinds, which CloseHandle would close.
  if (!Kr4ObjectAs<SearchObject>(handle)) return FALSE;
  return CloseHandle(handle);
}
