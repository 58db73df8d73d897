/*
 * Opens input files either as ordinary streams or as memory mappings that also behave as streams,
 * and names multiplexed data by its first bytes. Both kinds of stream hold a RunInput, which
 * registers the file by device and inode once opening has succeeded and removes it when the stream
 * is destroyed. A mapping's stream buffer is the mapped memory itself, so reading and seeking only
 * move pointers, and a shrunken file is handled by moving the buffer's end.
 */
#include "media_files/input_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "media_files/run/run_record.h"

namespace media {

namespace {

// A file read as a stream, an input of the run while it is open.
class InputStream : public std::ifstream {
 public:
  explicit InputStream(const std::string& path) : std::ifstream(path, std::ios::binary) {}
  RunInput input;
};

}  // namespace

std::unique_ptr<std::istream> OpenInput(const std::string& path, std::string& error) {
  // Cleared so that an error left by an earlier call is not reported; if it is still 0 after the
  // failure, the file was empty.
  errno = 0;
  auto file = std::make_unique<InputStream>(path);
  // A directory opens as a file and fails on the first read, so try one byte now.
  if (!*file || file->peek() == EOF) {
    error = "cannot read " + path + ": " + (errno != 0 ? std::strerror(errno) : "empty file");
    return nullptr;
  }
  file->input.Declare(path);
  return file;
}

std::unique_ptr<MappedInput> MappedInput::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  void* data = MAP_FAILED;
  // Size and type are checked first because an empty mapping is refused by mmap and a pipe has no
  // size to map.
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    data = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  ::madvise(data, size, MADV_SEQUENTIAL);  // readers go through it once, in order
  // The constructor is private, so make_unique cannot call it. From here the object owns the
  // descriptor and the mapping.
  std::unique_ptr<MappedInput> mapped(
      new MappedInput(fd, static_cast<const std::uint8_t*>(data), size));
  mapped->input_.Declare(path);
  return mapped;
}

RunInput::~RunInput() {
  if (declared_) RemoveInput(device_, inode_);
}

// Takes effect once per object. The device and inode are kept so that the destructor removes the
// same entry even if the path has since come to name another file.
void RunInput::Declare(const std::string& path) {
  struct stat status {};
  if (declared_ || ::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  device_ = status.st_dev;
  inode_ = status.st_ino;
  declared_ = true;
  AddInput(device_, inode_, path);
}

// The base is built before bytes_ exists, so it starts with no buffer and in a bad state; rdbuf
// attaches the buffer and clears that state.
MappedInput::MappedInput(int file, const std::uint8_t* data, std::size_t size)
    : std::istream(nullptr), file_(file), data_(data), size_(size), bytes_(data, size) {
  rdbuf(&bytes_);
}

MappedInput::~MappedInput() {
  ::munmap(const_cast<std::uint8_t*>(data_), size_);
  ::close(file_);
}

// The readable size only ever shrinks: a file that grew is left at its old end, because the
// mapping covers no more than the size at opening.
void MappedInput::Recheck() {
  struct stat status {};
  if (::fstat(file_, &status) == 0 && static_cast<std::size_t>(status.st_size) < Size())
    bytes_.Cut(static_cast<std::size_t>(status.st_size));
}

void MappedInput::Release(std::size_t offset) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounded down to whole pages, so the page holding the offset is kept: with 4096-byte pages,
  // 10000 gives 8192.
  const std::size_t end = std::min(offset, size_) / page * page;
  if (end <= released_) return;
  ::madvise(const_cast<std::uint8_t*>(data_) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

void MappedInput::Bytes::Cut(std::size_t size) {
  char* end = eback() + size;
  // A read position beyond the new end is pulled back to it, so the next read meets the end of the
  // stream.
  setg(eback(), std::min(gptr(), end), end);
}

MappedInput::Bytes::Bytes(const std::uint8_t* data, std::size_t size) {
  char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));  // only read
  // The whole file is the get area, so running out of it means end of file and no refill is
  // needed.
  setg(begin, begin, begin + size);
}

MappedInput::Bytes::pos_type MappedInput::Bytes::seekoff(off_type offset,
                                                         std::ios_base::seekdir from,
                                                         std::ios_base::openmode) {
  const off_type base = from == std::ios_base::beg   ? 0
                        : from == std::ios_base::cur ? gptr() - eback()
                                                     : egptr() - eback();
  const off_type to = base + offset;
  // A seek to exactly the end is allowed; one beyond either end fails and leaves the position
  // alone.
  if (to < 0 || to > egptr() - eback()) return pos_type(off_type(-1));
  setg(eback(), eback() + to, egptr());
  return pos_type(to);
}

MappedInput::Bytes::pos_type MappedInput::Bytes::seekpos(pos_type position,
                                                         std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

const char* MultiplexKind(const std::uint8_t* data, std::size_t size) {
  // The second sync byte is at index 188, hence the minimum of 189 bytes; one 0x47 alone could be
  // chance.
  if (size >= 189 && data[0] == 0x47 && data[188] == 0x47) return "transport stream";
  if (size < 5 || data[0] != 0 || data[1] != 0 || data[2] != 1) return nullptr;
  // The top two bits after the pack start code tell the syntaxes apart: 01 marks an MPEG-2 pack.
  if (data[3] == 0xBA) return (data[4] & 0xC0) == 0x40 ? "program stream" : "system stream";
  if (data[3] == 0xBD || (data[3] >= 0xC0 && data[3] <= 0xEF)) return "PES stream";
  return nullptr;
}

}  // namespace media
