// Opening an input file for the readers: a missing, unreadable or empty file,
// or a directory, is refused with the path and the reason. A file open for reading is an input of
// the run (run_files.h) until it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>

#include "media_files/run_files.h"

namespace media {

std::unique_ptr<std::istream> OpenInput(const std::string& path, std::string& error);

// What kind of multiplex a stream starting with these bytes is ("transport stream", "program
// stream", "system stream", "PES stream"), or null for none: for the tools that take elementary
// streams only, to name what they were given and refuse it.
const char* MultiplexKind(const std::uint8_t* data, std::size_t size);

// A regular file mapped into memory and read as a stream, whose bytes can also be used where
// they lie, without a copy through the system's reads. The file's size is taken at opening and
// again by Recheck.
class MappedInput : public std::istream {
 public:
  // Null for what cannot be mapped (a pipe, a special or empty file): OpenInput reads it
  // or gives the reason.
  static std::unique_ptr<MappedInput> Open(const std::string& path);
  ~MappedInput() override;
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;

  const std::uint8_t* Data() const { return data_; }
  // The bytes that may be read: the file's size at opening, less what was cut off since.
  std::size_t Size() const { return static_cast<std::size_t>(bytes_.Size()); }
  // Takes the file's size again and ends the stream there when another program cut the file:
  // touching a mapped page past the file's end kills the process.
  void Recheck();
  bool WasCut() const { return Size() < size_; }
  // Gives the pages before `offset` back to the system: they stay readable (read again from the
  // file if touched), so a long file read once keeps only its last pages in memory.
  void Release(std::size_t offset);

 private:
  class Bytes : public std::streambuf {
   public:
    Bytes(const std::uint8_t* data, std::size_t size);
    std::streamsize Size() const { return egptr() - eback(); }
    void Cut(std::size_t size);

   protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir from,
                     std::ios_base::openmode) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
  };

  MappedInput(int file, const std::uint8_t* data, std::size_t size);

  int file_;  // kept open to watch its size
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t released_ = 0;  // pages before it were given back
  Bytes bytes_;
  RunInput input_;  // an input of the run while it is mapped
};

}  // namespace media
