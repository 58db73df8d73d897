/*
 * Formats a message, turns it into one XML element and writes it over the closing tag of the log,
 * then writes the tag again, so the file is a complete document after each successful entry. The
 * public functions differ in what they do before AddEntry: the info, warning and error calls pass
 * through Log, while MAB_EventLogAdd goes straight to the file and leaves the debug log alone.
 * Rotation, opening and writing happen under one process-wide lock.
 */
#include "general/util/engine_event_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "general/os/os_debug.h"
#include "general/os/os_file.h"

namespace {

// Longer messages are cut to 255 characters. The cut comes before escaping, so it cannot split an
// entity such as &lt;.
constexpr size_t kMessageBytes = 256;
constexpr uint32_t kRotateAbove = 20000;
constexpr char kClosing[] = "</logList>\n";
// Must end with exactly the text of kClosing, because the first entry is written over it.
constexpr char kEmptyLog[] =
    "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" "
    "href=\"logs.xsl\"?>\n\n<logList>\n</logList>\n";
// Indexed by MAB_EventSeverity, so the order must match the enum.
const char* const kSeverityNames[] = {"Info", "Warning", "Error"};

// One writer at a time in the whole process: the file is extended in place.
std::mutex& WriteLock() {
  // Created on first use, so logging also works during static initialization.
  static std::mutex lock;
  return lock;
}

// Kept as XML: the three markup characters are escaped, double quotes become single ones.
std::string AttributeText(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    switch (*p) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += '\'';
        break;
      default:
        out += *p;
    }
  }
  return out;
}

std::string Entry(const char* category, MAB_EventSeverity severity, const char* message) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char date[32];
  strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &local);
  return std::string("<log severity=\"") + kSeverityNames[severity] + "\" date=\"" + date +
         "\" category=\"" + AttributeText(category) + "\" additional_information=\"" +
         AttributeText(message) + "\" />\n";
}

FILE* OpenLog(const std::string& path) {
  // Append mode would ignore the seek and write after the closing tag. "r+b" needs an existing
  // file, so a missing one is created first and then reopened.
  if (FILE* file = OS_FileOpen(path.c_str(), "r+b")) return file;
  if (FILE* file = OS_FileOpen(path.c_str(), "wb")) {
    fputs(kEmptyLog, file);
    fclose(file);
  }
  return OS_FileOpen(path.c_str(), "r+b");
}

void AddEntry(const char* category, MAB_EventSeverity severity, const char* message) {
  char path[4096];
  if (!OS_LogPath(path, sizeof path, "mabLog.xml")) return;
  std::string entry = Entry(category, severity, message);
  std::lock_guard<std::mutex> hold(WriteLock());
  uint32_t size;
  // Tested before writing: an entry may take the file past the limit, and the next one moves it
  // away, replacing an earlier .old file.
  if (OS_FileSize(path, &size) == 0 && size > kRotateAbove)
    rename(path, (std::string(path) + ".old").c_str());
  FILE* file = OpenLog(path);
  if (!file) return;
  // Steps back over the 11 bytes of the closing tag and its newline.
  if (fseek(file, -long(sizeof kClosing - 1), SEEK_END) == 0) {
    fputs(entry.c_str(), file);
    fputs(kClosing, file);
  }
  fclose(file);
}

// Formats the message, writes warnings and errors to the debug log too, adds the entry.
void Log(const char* file, int line, const char* category, MAB_EventSeverity severity,
         const char* format, va_list args) {
  char message[kMessageBytes];
  vsnprintf(message, sizeof message, format, args);
  // The finished message goes through "%s" so that a percent sign in it is not taken as a format
  // again.
  if (severity == MAB_EVENT_WARNING) OS_DebugWarning(category, file, line, "%s", message);
  if (severity == MAB_EVENT_ERROR) OS_DebugError(category, file, line, "%s", message);
  AddEntry(category, severity, message);
}

}  // namespace

void MAB_EventLogAdd(const char* category, MAB_EventSeverity severity, const char* format, ...) {
  char message[kMessageBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  AddEntry(category, severity, message);
}

void MAB_EventLogInfo(const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(nullptr, 0, category, MAB_EVENT_INFO, format, args);
  va_end(args);
}

void MAB_EventLogWarning(const char* file, int line, const char* category, const char* format,
                         ...) {
  va_list args;
  va_start(args, format);
  Log(file, line, category, MAB_EVENT_WARNING, format, args);
  va_end(args);
}

void MAB_EventLogError(const char* file, int line, const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Log(file, line, category, MAB_EVENT_ERROR, format, args);
  va_end(args);
}
