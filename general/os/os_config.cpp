#include "general/os/os_config.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <deque>
#include <mutex>
#include <string>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_file.h"
#include "general/os/os_library.h"
#include "general/os/os_reset.h"

namespace {

constexpr size_t kMaxPath = 1024;

struct Entry {
  std::string key, value;
};

struct Config {
  std::mutex lock;
  std::string path;
  bool pathSet = false;
  bool loaded = false;
  // A deque: the texts handed out stay where they are while later entries are added.
  std::deque<Entry> entries;
  size_t bytes = 0;
  std::string file;
  std::string lostKey;
  bool lost = false;
};

Config& SharedConfig() {
  static Config config;
  return config;
}

std::string Trimmed(const std::string& text) {
  const char* kTrimmed = " \r\n";
  const size_t first = text.find_first_not_of(kTrimmed);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kTrimmed) - first + 1);
}

bool Exists(const std::string& path) {
  uint32_t size;
  return OS_FileSize(path.c_str(), &size) == 0;
}

// The file to try for one name: the set path, MPEG4_CONFIG, or beside the executable.
std::string Candidate(const Config& config, const char* name) {
  if (config.pathSet) return config.path;
  if (const char* env = getenv("MPEG4_CONFIG")) return env;
  char buffer[260];
  if (!OS_ModulePath(buffer, sizeof buffer, name)) return name;
  std::string path = buffer;
  if (!Exists(path) && Exists(path + ".txt")) path += ".txt";
  return path;
}

FILE* OpenFile(Config& config) {
  for (const char* name : {"mpeg4.cfg", "sabrelo.cfg"}) {
    config.file = Candidate(config, name);
    if (FILE* file = OS_FileOpen(config.file.c_str(), "rt")) return file;
  }
  return nullptr;
}

// One line without its line feed; false at the end of the file. `whole` is false for a
// line longer than the storage, of which only the start is kept.
bool ReadLine(FILE* file, std::string& line, bool& whole) {
  line.clear();
  whole = true;
  int c = getc(file);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = getc(file)) {
    if (line.size() < OS_CONFIG_MAX_BYTES) line += char(c);
    else whole = false;
  }
  return true;
}

// Reads the lines into the table; false when a line did not fit, whose key is then kept
// as the first one lost. Comments of any length take no room.
bool ReadLines(Config& config, FILE* file) {
  std::string line;
  bool whole;
  while (ReadLine(file, line, whole)) {
    if (line[0] == '#') continue;
    const size_t equals = line.find('=');
    std::string key = Trimmed(line.substr(0, equals));
    if (key.empty()) continue;
    std::string value = equals == std::string::npos ? "" : Trimmed(line.substr(equals + 1));
    const size_t bytes = key.size() + value.size() + 2;
    if (!whole || config.entries.size() == OS_CONFIG_MAX_ENTRIES ||
        config.bytes + bytes > OS_CONFIG_MAX_BYTES) {
      config.lostKey = key;
      return false;
    }
    config.bytes += bytes;
    config.entries.push_back({std::move(key), std::move(value)});
  }
  return true;
}

// Loads under the lock; true when the load failed and must be reported.
bool LoadOnce() {
  Config& config = SharedConfig();
  std::lock_guard<std::mutex> hold(config.lock);
  if (config.loaded) return false;
  config.loaded = true;
  FILE* file = OpenFile(config);
  if (!file) return false;
  config.lost = !ReadLines(config, file);
  fclose(file);
  return config.lost;
}

const char* Find(const char* key) {
  OS_ConfigLoad();
  Config& config = SharedConfig();
  for (const Entry& entry : config.entries) {
    if (strcmp(entry.key.c_str(), key) == 0) return entry.value.c_str();
  }
  return nullptr;
}

}  // namespace

int OS_ConfigSetPath(const char* path) {
  Config& config = SharedConfig();
  std::lock_guard<std::mutex> hold(config.lock);
  if (config.pathSet || !path || strlen(path) >= kMaxPath) return OS_ERR_INTERNAL;
  config.path = path;
  config.pathSet = true;
  return 0;
}

int OS_ConfigLoad() {
  // Reported after the lock is gone: the debug log reads the entries itself.
  if (LoadOnce()) {
    const Config& config = SharedConfig();
    fprintf(stderr,
            "%s: \"%.64s\" and the lines after it are ignored: the file holds more than %zu "
            "entries or %zu bytes of keys and values\n",
            config.file.c_str(), config.lostKey.c_str(), OS_CONFIG_MAX_ENTRIES,
            OS_CONFIG_MAX_BYTES);
    OS_DebugAssert(__FILE__, __LINE__, "!failed");
  }
  return 1;
}

const char* OS_ConfigGetString(const char* key, const char* defaultValue) {
  const char* value = Find(key);
  return value ? value : defaultValue;
}

double OS_ConfigGetDouble(const char* key, double defaultValue) {
  const char* value = Find(key);
  return value ? atof(value) : defaultValue;
}

bool OS_ConfigGetBool(const char* key, bool defaultValue) {
  const char* value = Find(key);
  return value ? strcasecmp(value, "true") == 0 : defaultValue;
}

int OS_ConfigGetEntry(int index, const char** key, const char** value) {
  OS_ConfigLoad();
  Config& config = SharedConfig();
  if (index < 0 || size_t(index) >= config.entries.size()) return 0;
  *key = config.entries[size_t(index)].key.c_str();
  *value = config.entries[size_t(index)].value.c_str();
  return 1;
}

const char* OS_ConfigFirstLostKey() {
  OS_ConfigLoad();
  const Config& config = SharedConfig();
  return config.lost ? config.lostKey.c_str() : nullptr;
}

void OS_ConfigReset() {
  Config& config = SharedConfig();
  std::lock_guard<std::mutex> hold(config.lock);
  config.path.clear();
  config.pathSet = false;
  config.loaded = false;
  config.entries.clear();
  config.bytes = 0;
  config.lostKey.clear();
  config.lost = false;
}
