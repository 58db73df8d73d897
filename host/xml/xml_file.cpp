#include "host/xml/xml_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Failure(const std::string& path, const std::string& what) { return path + ": " + what; }

// pugixml reports a byte offset; people want a line.
long LineOf(const std::string& text, ptrdiff_t offset) {
  offset = std::clamp<ptrdiff_t>(offset, 0, static_cast<ptrdiff_t>(text.size()));
  return 1 + std::count(text.begin(), text.begin() + offset, '\n');
}

class FileWriter : public pugi::xml_writer {
 public:
  explicit FileWriter(std::FILE* file) : file_(file) {}
  void write(const void* data, size_t size) override {
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
  }
  bool failed() const { return failed_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
};

// The new file keeps the old one's permissions.
void KeepMode(int fd, const std::string& path) {
  struct stat old;
  fchmod(fd, stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);
}

// A file is read whole in blocks; the reason of a failure goes to *error.
bool ReadWhole(const std::string& path, std::string* text, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = Failure(path, std::string("cannot read: ") + std::strerror(errno));
    return false;
  }
  struct stat info = {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    *error = Failure(path, std::string("cannot read: ") + std::strerror(EISDIR));
    return false;
  }
  if (info.st_size > 0) text->reserve(static_cast<size_t>(info.st_size));
  char block[65536];
  ssize_t got;
  while ((got = read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
    if (got > 0) text->append(block, static_cast<size_t>(got));
  const int readError = got < 0 ? errno : 0;
  close(fd);
  if (readError) *error = Failure(path, std::string("cannot read: ") + std::strerror(readError));
  return readError == 0;
}

// Comments, the declaration and processing instructions are kept, so that a
// file saved back still carries them.
constexpr unsigned kParseOptions = pugi::parse_full;

// Indentation grows with the depth, so a deeply nested document would be
// written in a size that grows with the square of its own. Beyond this depth
// the file is written one element per line without indentation.
constexpr int kIndentedDepth = 64;

bool NestsDeeperThan(const pugi::xml_document& document, int limit) {
  struct Walker : pugi::xml_tree_walker {
    explicit Walker(int limit) : limit(limit) {}
    bool for_each(pugi::xml_node&) override { return depth() <= limit; }
    int limit;
  } walker(limit);
  pugi::xml_node top = document;
  return !top.traverse(walker);
}

// The first element after the root: a document holds one root element.
pugi::xml_node SecondRoot(pugi::xml_node root) {
  pugi::xml_node node = root.next_sibling();
  while (node && node.type() != pugi::node_element) node = node.next_sibling();
  return node;
}

bool WriteAll(int fd, const pugi::xml_document& document) {
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    return false;
  }
  FileWriter writer(file);
  const char* indent = NestsDeeperThan(document, kIndentedDepth) ? "" : "  ";
  document.save(writer, indent, pugi::format_default, pugi::encoding_utf8);
  const bool ok = !writer.failed() && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

bool LoadXmlFile(const std::string& path, pugi::xml_document* document, std::string* error) {
  std::string text;
  if (!ReadWhole(path, &text, error)) return false;
  pugi::xml_document parsed;
  const pugi::xml_parse_result result = parsed.load_buffer(text.data(), text.size(), kParseOptions);
  if (!result) {
    *error = path + ":" + std::to_string(LineOf(text, result.offset)) +
             ": malformed XML: " + result.description();
    return false;
  }
  const pugi::xml_node root = parsed.document_element();
  if (!root) {
    *error = Failure(path, "malformed XML: no root element");
    return false;
  }
  if (const pugi::xml_node second = SecondRoot(root)) {
    *error = path + ":" + std::to_string(LineOf(text, second.offset_debug())) +
             ": malformed XML: a second root element '" + second.name() + "'";
    return false;
  }
  *document = std::move(parsed);
  return true;
}

bool SaveXmlFile(const std::string& path, const pugi::xml_document& document, std::string* error) {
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
