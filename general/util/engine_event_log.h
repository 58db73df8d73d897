// The engine's XML event log for operators: mabLog.xml in the log folder (OS_LogPath),
// moved to mabLog.xml.old past 20000 bytes. Warnings and errors also go to the debug log.
#pragma once

enum MAB_EventSeverity { MAB_EVENT_INFO, MAB_EVENT_WARNING, MAB_EVENT_ERROR };

void MAB_EventLogInfo(const char* category, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void MAB_EventLogWarning(const char* file, int line, const char* category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void MAB_EventLogError(const char* file, int line, const char* category, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Adds one entry; entries from several threads never mix.
void MAB_EventLogAdd(const char* category, MAB_EventSeverity severity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
