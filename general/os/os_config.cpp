#include "general/os/os_config.h"

#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mutex>
#include <string>

#include "general/os/os_debug.h"
#include "general/os/os_file.h"
#include "general/os/os_library.h"
#include "general/os/os_reset.h"

namespace {

constexpr size_t kStorageBytes = 16384;
constexpr int kMaxEntries = 100;
constexpr size_t kMaxPath = 1024;

struct Entry {
  const char* key;
  const char* value;
};

struct Config {
  std::mutex lock;
  std::string path;
  bool pathSet = false;
  bool loaded = false;
  char storage[kStorageBytes];
  Entry entries[kMaxEntries];
  int count = 0;
};

Config& State() {
  static Config config;
  return config;
}

bool IsTrimmed(char c) { return c == ' ' || c == '\r' || c == '\n'; }

char* Trim(char* text) {
  while (IsTrimmed(*text)) ++text;
  size_t length = strlen(text);
  while (length > 0 && IsTrimmed(text[length - 1])) text[--length] = '\0';
  return text;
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

FILE* OpenFile(const Config& config) {
  for (const char* name : {"mpeg4.cfg", "sabrelo.cfg"}) {
    if (FILE* file = OS_FileOpen(Candidate(config, name).c_str(), "rt")) return file;
  }
  return nullptr;
}

// Reads the lines into the storage; false when entries or storage ran out.
bool ReadLines(Config& config, FILE* file) {
  char* next = config.storage;
  for (;;) {
    size_t left = kStorageBytes - size_t(next - config.storage);
    if (left == 0) return false;
    if (!fgets(next, int(left), file)) return true;
    if (next[0] == '#') continue;
    if (config.count == kMaxEntries) return false;
    char* equals = strchr(next, '=');
    char* value;
    if (equals) {
      *equals = '\0';
      value = Trim(equals + 1);
    } else {
      value = next + strlen(next);
    }
    char* key = Trim(next);
    if (!equals) value = key + strlen(key);
    if (*key) config.entries[config.count++] = {key, value};
    next = value + strlen(value) + 1;
  }
}

// Loads under the lock; true when the load failed and must be reported.
bool LoadOnce() {
  Config& config = State();
  std::lock_guard<std::mutex> hold(config.lock);
  if (config.loaded) return false;
  config.loaded = true;
  FILE* file = OpenFile(config);
  if (!file) return false;
  bool complete = ReadLines(config, file);
  fclose(file);
  return !complete;
}

const char* Find(const char* key) {
  OS_ConfigLoad();
  Config& config = State();
  for (int i = 0; i < config.count; ++i) {
    if (strcmp(config.entries[i].key, key) == 0) return config.entries[i].value;
  }
  return nullptr;
}

}  // namespace

int OS_ConfigSetPath(const char* path) {
  Config& config = State();
  std::lock_guard<std::mutex> hold(config.lock);
  if (config.pathSet || !path || strlen(path) >= kMaxPath) return 1000;
  config.path = path;
  config.pathSet = true;
  return 0;
}

int OS_ConfigLoad() {
  // Reported after the lock is gone: the debug log reads the entries itself.
  if (LoadOnce()) OS_DebugAssert(__FILE__, __LINE__, "!failed");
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
  Config& config = State();
  if (index < 0 || index >= config.count) return 0;
  *key = config.entries[index].key;
  *value = config.entries[index].value;
  return 1;
}

void OS_ConfigReset() {
  Config& config = State();
  std::lock_guard<std::mutex> hold(config.lock);
  config.path.clear();
  config.pathSet = false;
  config.loaded = false;
  config.count = 0;
}
