/*
 * Loads an XML file into a pugixml document and saves one back, with failures returned as one line
 * of text that starts with the path. Loading reads the whole file, parses it into a local document
 * and hands that over only once a root element is found. Saving writes a temporary file, gives it
 * the old permissions, flushes it to disk and renames it over the target.
 */
#include "host/xml_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Failure(const std::string &path, const std::string &what) { return path + ": " + what; }

// pugixml reports a byte offset; people want a line.
long LineOf(const std::string &text, ptrdiff_t offset) {
  offset = std::clamp<ptrdiff_t>(offset, 0, static_cast<ptrdiff_t>(text.size()));
  return 1 + std::count(text.begin(), text.begin() + offset, '\n');
}

class FileWriter : public pugi::xml_writer {
 public:
  explicit FileWriter(std::FILE *file) : file_(file) {}
  // pugixml's save returns nothing, so a short write is remembered here for WriteAll to ask about.
  void write(const void *data, size_t size) override {
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  std::FILE *file_;
  bool failed_ = false;
};

// The new file keeps the old one's permissions.
void KeepMode(int fd, const std::string &path) {
  struct stat old;
  fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
}

// Takes over fd: it is closed on every path, by fclose once fdopen has succeeded.
bool WriteAll(int fd, const pugi::xml_document &document) {
  std::FILE *file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    return false;
  }
  FileWriter writer(file);
  document.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
  // fflush must come before fsync, which can only push out what has already left the stdio buffer.
  const bool ok = !writer.failed() && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  // fclose stands first so that it runs even when ok is false.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

bool LoadXmlFile(const std::string &path, pugi::xml_document *document, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = Failure(path, std::string("cannot read: ") + std::strerror(errno));
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = Failure(path, "cannot read");
    return false;
  }
  pugi::xml_document parsed;
  const pugi::xml_parse_result result = parsed.load_buffer(text.data(), text.size());
  if (!result) {
    *error = path + ":" + std::to_string(LineOf(text, result.offset)) + ": malformed XML: " + result.description();
    return false;
  }
  if (!parsed.document_element()) {
    *error = Failure(path, "malformed XML: no root element");
    return false;
  }
  *document = std::move(parsed);
  return true;
}

bool SaveXmlFile(const std::string &path, const pugi::xml_document &document, std::string *error) {
  // The same folder means the same file system, which rename needs to replace the old file in one
  // step.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) {
    *error = Failure(path, std::string("cannot write: ") + std::strerror(errno));
    return false;
  }
  KeepMode(fd, path);
  if (!WriteAll(fd, document) || std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = Failure(path, std::string("cannot write: ") + std::strerror(errno));
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}
