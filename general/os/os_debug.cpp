/*
 * Builds log lines, filters them by level, file and category, and sends them to the trace file,
 * the standard streams or a named file. The functions for each level and the asserts lead to
 * WriteLine, which configures itself on first use, asks the rules, builds the line and passes it
 * to Output. OS_Trace is both one of those targets and an entry of its own, and it opens and
 * closes its file for each text. Everything shares one DebugState, filled from the configuration
 * entries in file order until OS_DebugReset makes the next call read them again.
 */
#include "general/os/os_debug.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "general/os/os_config.h"
#include "general/os/os_file.h"
#include "general/os/os_library.h"
#include "general/os/os_reset.h"
#include "general/os/os_time.h"
#include "win32/debug.h"

namespace {

// The values index the name, prefix and output arrays, so their order has to match; kLevels is the
// count.
enum Level { kTrace, kWarning, kError, kInfo, kLevels };
const char* const kLevelNames[kLevels] = {"trace", "warning", "error", "info"};
const char* const kLevelPrefixes[kLevels] = {"trace.", "warning.", "error.", "info."};
constexpr size_t kMaxRules = 32;
constexpr size_t kMaxPattern = 255;
constexpr size_t kLineBytes = 4096;
// The message stops here so that 64 of the 4096 bytes remain for the date and the line feed, which
// need 28: " (", 24 characters of date, ")" and the feed.
constexpr size_t kMessageEnd = 4032;
constexpr int kTraceCheckEvery = 11;

struct Rule {
  int level;
  std::string file;
  std::string category;
  bool enabled;
};

// The lock guards the one-time steps, Configure and SettleTrace, and the reset. It is not
// recursive, so nothing that logs may be called while it is held.
struct DebugState {
  std::mutex lock;
  bool configured = false;
  std::string outputs[kLevels] = {"console", "console", "console", "console"};
  std::vector<Rule> rules;
  bool shortFilenames = false, fullDate = true, startTime = false, diffTime = false,
       lineNumber = false;
  // In bytes, while log.max is given in units of 1024; zero or less turns rotation off.
  long sizeLimit = 2097152;
  int lineCounter = 0;
  bool timed = false;
  uint64_t firstTime = 0, previousTime = 0;
  // Trace file
  bool traceSettled = false, traceDisabled = false, toDebugger = false;
  std::string tracePath;
  int traceCountdown = 0;
};

DebugState& State() {
  // Built on the first call, so logging also works while other static objects are being
  // constructed.
  static DebugState state;
  return state;
}

bool IsTrue(const char* value) { return value && strcasecmp(value, "true") == 0; }

// "file[ .]  category": false when the rule cannot be stored.
bool AddRule(DebugState& state, int level, const char* text, bool enabled) {
  if (state.rules.size() == kMaxRules) return false;
  // The first space or dot splits the text: "os_file.read" gives the file "os_file" and the
  // category "read". Without a separator the rule covers every category, but a separator with
  // nothing behind it is refused below.
  const char* separator = strpbrk(text, " .");
  Rule rule{level, separator ? std::string(text, separator) : std::string(text), "*", enabled};
  if (separator) {
    const char* category = separator + 1;
    while (*category == ' ') ++category;
    rule.category = category;
  }
  if (rule.file.size() > kMaxPattern || rule.category.empty() || rule.category.size() > kMaxPattern)
    return false;
  state.rules.push_back(std::move(rule));
  return true;
}

// A level key ("warning.on", "error.output"...); false when the walk must stop.
bool ApplyLevelKey(DebugState& state, const char* key, const char* value) {
  for (int level = 0; level < kLevels; ++level) {
    size_t prefix = strlen(kLevelPrefixes[level]);
    if (strncmp(key, kLevelPrefixes[level], prefix) != 0) continue;
    const char* word = key + prefix;
    // The second letter tells "on" from "off". The case of these keys counts, unlike that of the
    // log.* keys.
    if (strcmp(word, "on") == 0 || strcmp(word, "off") == 0)
      return AddRule(state, level, value, word[1] == 'n');
    if (strcmp(word, "output") == 0) {
      if (strlen(value) > kMaxPattern) return false;
      state.outputs[level] = value;
    }
    // An unknown word after a level prefix is ignored and the walk goes on.
    return true;
  }
  return true;
}

// One configuration key; false when the walk must stop.
bool ApplyKey(DebugState& state, const char* key, const char* value) {
  struct Flag {
    const char* key;
    bool DebugState::*flag;
  };
  static const Flag kFlags[] = {{"log.shortFilenames", &DebugState::shortFilenames},
                                {"log.fulldate", &DebugState::fullDate},
                                {"log.starttime", &DebugState::startTime},
                                {"log.difftime", &DebugState::diffTime},
                                {"log.linenumber", &DebugState::lineNumber}};
  for (const Flag& flag : kFlags) {
    if (strcasecmp(key, flag.key) == 0) {
      state.*flag.flag = IsTrue(value);
      return true;
    }
  }
  if (strcasecmp(key, "log.output") == 0) {
    if (strlen(value) > kMaxPattern) return false;
    // Sets every level at once, so an "error.output" counts only when it stands later in the file.
    for (std::string& output : state.outputs) output = value;
    return true;
  }
  if (strcasecmp(key, "log.max") == 0) {
    // "2048" gives 2097152 bytes; a text that is no number gives 0.
    state.sizeLimit = atol(value) * 1024;
    return true;
  }
  return ApplyLevelKey(state, key, value);
}

void Configure(DebugState& state) {
  // Loaded before the lock: a failed load is reported through this log.
  OS_ConfigLoad();
  std::lock_guard<std::mutex> hold(state.lock);
  // When the load above reports a failure, that report comes back through here and configures the
  // log first; the outer call then finds the work done.
  if (state.configured) return;
  state.configured = true;
  const char *key, *value;
  for (int i = 0; OS_ConfigGetEntry(i, &key, &value); ++i) {
    // A refused key, such as a 33rd rule, ends the walk; the keys before it stay in force.
    if (!ApplyKey(state, key, value)) break;
  }
}

bool PatternMatches(const std::string& pattern, const std::string& text) {
  // A star counts only at the end: "mp4*" matches "mp4_movie", and a lone "*" compares no
  // characters and matches any text, even an empty one.
  if (!pattern.empty() && pattern.back() == '*')
    return strncasecmp(pattern.c_str(), text.c_str(), pattern.size() - 1) == 0;
  return strcasecmp(pattern.c_str(), text.c_str()) == 0;
}

// The file's name without folder and from its first "." on.
std::string BaseName(const char* file) {
  if (!file) return {};
  const char* start = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') start = p + 1;
  // "general/os/os_file.cpp" gives "os_file", the form that a rule's file pattern is compared
  // with.
  return std::string(start, strcspn(start, "."));
}

bool Shown(const DebugState& state, int level, const char* file, const char* category) {
  std::string base = BaseName(file), cat = category ? category : "";
  // The first rule that fits decides, so "warning.on=os_file" before "warning.off=*" leaves just
  // that file's warnings. A line that no rule fits is shown.
  for (const Rule& rule : state.rules) {
    if (rule.level == level && PatternMatches(rule.file, base) &&
        PatternMatches(rule.category, cat))
      return rule.enabled;
  }
  return true;
}

const char* ShortName(const char* file) {
  // Cuts after the last of each separator in turn and keeps the extension: "C:\src\a.cpp" becomes
  // "a.cpp".
  for (char separator : {'/', '\\', ':'}) {
    if (const char* cut = strrchr(file, separator)) file = cut + 1;
  }
  return file;
}

// Appends with snprintf's rules, never past the end.
void Append(std::string& line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& line, const char* format, ...) {
  char piece[kLineBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  line += piece;
}

void AppendTimes(DebugState& state, std::string& line) {
  uint64_t now = OS_GetTime();
  // The first line with times starts both clocks, so it shows zero.
  if (!state.timed) {
    state.timed = true;
    state.firstTime = state.previousTime = now;
  }
  if (state.startTime) {
    uint64_t elapsed = now - state.firstTime;
    // The time counts in milliseconds: 61005 is written as " 1:01.005 ".
    Append(line, "%2d:%02d.%03d ", int(elapsed / 60000), int(elapsed / 1000 % 60),
           int(elapsed % 1000));
  }
  if (state.diffTime) Append(line, "%4d ", int(now - state.previousTime));
  state.previousTime = now;
}

std::string BuildLine(DebugState& state, int level, const char* category, const char* file,
                      int lineNo, const char* format, va_list args) {
  std::string line;
  if (state.lineNumber) Append(line, "%3i ", ++state.lineCounter);
  if (state.startTime || state.diffTime) AppendTimes(state, line);
  if (state.shortFilenames && file) file = ShortName(file);
  Append(line, "%s(%d) : [%s:%s] ", file ? file : "?", lineNo, kLevelNames[level],
         category ? category : "?");
  // With a longer prefix the subtraction below would wrap to a huge size, so the message is then
  // left out.
  if (line.size() < kMessageEnd) {
    char message[kMessageEnd];
    vsnprintf(message, kMessageEnd - line.size(), format, args);
    line += message;
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (state.fullDate) {
    time_t now = time(nullptr);
    char date[32];
    ctime_r(&now, date);
    // ctime_r ends its text with a line feed, which would split the log line.
    date[strcspn(date, "\n")] = '\0';
    Append(line, " (%s)", date);
  }
  line += '\n';
  // The cut message keeps a line below this size, so only a very long file or category name can
  // lead here. The assertion logs a line of its own, and this one is still returned.
  if (line.size() >= kLineBytes) OS_DebugAssert(__FILE__, __LINE__, "len < sizeof(s)");
  return line;
}

// Moves a file past the size limit to name.bak.
void RotateWhenLarge(const std::string& path, long limit) {
  uint32_t size;
  if (limit <= 0 || OS_FileSize(path.c_str(), &size) != 0 || long(size) <= limit) return;
  std::string backup = path + ".bak";
  // The older backup goes first, so one earlier file is kept. A missing file or a limit of zero
  // never gets this far.
  OS_FileDelete(backup.c_str());
  rename(path.c_str(), backup.c_str());
}

void AppendToFile(const std::string& path, const std::string& line) {
  // Opened and closed for each line, which lets the file be renamed between two lines. When it
  // cannot be opened, the line is dropped.
  if (FILE* file = OS_FileOpen(path.c_str(), "a")) {
    fputs(line.c_str(), file);
    fclose(file);
  }
}

void Output(const DebugState& state, int level, const std::string& line) {
  const std::string& output = state.outputs[level];
  if (output == "stderr" || output == "both") {
    if (output == "both") OS_Trace(line.c_str());
    fputs(line.c_str(), stderr);
  } else if (output == "stdout") {
    fputs(line.c_str(), stdout);
  } else if (output == "console" || output == "syslog") {
    OS_Trace(line.c_str());
  } else {
    // Any other setting is taken as the path of a file. Its size is checked after the write, so it
    // can pass the limit by one line before it is moved.
    AppendToFile(output, line);
    RotateWhenLarge(output, state.sizeLimit);
  }
}

void WriteLine(int level, const char* category, const char* file, int lineNo, const char* format,
               va_list args) {
  DebugState& state = State();
  Configure(state);
  // Asked before the line is built, so hidden lines cost no formatting and advance neither the
  // line counter nor the time differences.
  if (!Shown(state, level, file, category)) return;
  Output(state, level, BuildLine(state, level, category, file, lineNo, format, args));
}

// Once: the debugger-output switch and the trace file, created or emptied.
void SettleTrace(DebugState& state) {
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.traceSettled) return;
  state.traceSettled = true;
  state.toDebugger = IsTrue(OS_ConfigGetString("log", "false"));
  char path[260];
  state.tracePath = OS_ModulePath(path, sizeof path, "trace/trace.txt") ? path : "trace/trace.txt";
  // Opening creates the file, or empties it when log.overwrite is true; the lines themselves are
  // appended later by OS_Trace.
  FILE* file = OS_FileOpen(state.tracePath.c_str(),
                           IsTrue(OS_ConfigGetString("log.overwrite", "false")) ? "w+" : "a");
  if (file) fclose(file);
}

}  // namespace

// Defines one variadic function per level, which differ only in the level they pass to WriteLine.
#define KR4_DEBUG_LEVEL(function, level)                                                     \
  void function(const char* category, const char* file, int line, const char* format, ...) { \
    va_list args;                                                                            \
    va_start(args, format);                                                                  \
    WriteLine(level, category, file, line, format, args);                                    \
    va_end(args);                                                                            \
  }
KR4_DEBUG_LEVEL(OS_DebugWarning, kWarning)
KR4_DEBUG_LEVEL(OS_DebugError, kError)
KR4_DEBUG_LEVEL(OS_DebugInfo, kInfo)
#undef KR4_DEBUG_LEVEL

int OS_DebugAssertEx(const char* file, int line, const char* expression, const char* message) {
  if (message) OS_DebugError("assert", file, line, "Assert: %s (%s)", expression, message);
  else OS_DebugError("assert", file, line, "Assert: %s", expression);
  // An assertion is only logged; the program goes on.
  return 0;
}

int OS_DebugAssert(const char* file, int line, const char* expression) {
  return OS_DebugAssertEx(file, line, expression, nullptr);
}

void OS_Trace(const char* text) {
  DebugState& state = State();
  // Has to come before SettleTrace, which reads settings under the lock: a load that failed there
  // would be reported through this log and wait for that same lock.
  Configure(state);
  SettleTrace(state);
  if (state.toDebugger) OutputDebugStringA(text);
  if (state.traceDisabled) return;
  // The countdown starts at 0 and goes back to 10 after a check, so the size is looked at on calls
  // 1, 12, 23 and so on.
  if (state.sizeLimit > 0 && state.traceCountdown-- == 0) {
    state.traceCountdown = kTraceCheckEvery - 1;
    RotateWhenLarge(state.tracePath, state.sizeLimit);
  }
  FILE* file = OS_FileOpen(state.tracePath.c_str(), "a");
  if (!file) {
    // One failed open stops the trace file until OS_DebugReset; the debugger output above still
    // gets each text.
    state.traceDisabled = true;
    return;
  }
  fputs(text, file);
  fclose(file);
}

void OS_DebugReset() {
  DebugState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  // The next log call walks the configuration entries again. They are the same ones unless the
  // configuration was reset too, as it keeps its own table.
  state.configured = false;
  for (std::string& output : state.outputs) output = "console";
  state.rules.clear();
  state.shortFilenames = state.startTime = state.diffTime = state.lineNumber = false;
  state.fullDate = true;
  state.sizeLimit = 2097152;
  state.lineCounter = 0;
  // The first and previous times need no clearing, since the next line with times sets both again.
  state.timed = false;
  state.traceSettled = state.traceDisabled = state.toDebugger = false;
  state.traceCountdown = 0;
}
