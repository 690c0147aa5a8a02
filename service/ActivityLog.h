// The activity log "PXIndexing.log": one dated line per event, daily archives, 2 MiB cap.
//
// The writer is process-wide: the module, the indexing thread and the flush threads all
// write through it. Each line is written whole under the writer's own lock.
#pragma once

#include <ctime>
#include <functional>

#include "platform/cstring.h"
#include "platform/types.h"

// Size at which the file is deleted and started anew.
constexpr long long ACTIVITY_LOG_MAX_BYTES = 2097152;

// Directory of the running program, without a trailing separator.
CString GetModuleDirectory();
// The log path; set to GetModuleDirectory() + "/PXIndexing.log" when still empty.
CString GetLogFilePath();
void SetLogFilePath(const CString& path);

void OpenLogFile();
void CloseLogFile();
// Renames the closed log file to `name` in its own directory, replacing a file of that name.
BOOL ArchiveLogFile(const CString& name);

// Writes one line; with rewrite, over the last line written as a new line.
void WriteLog(const CString& text, BOOL rewrite);
void LogMessage(const CString& text);

// The service's debug switch: per-file lines and a flush to disk after each log line.
void SetDebugAction(BOOL on);
BOOL IsDebugAction();

namespace activitylog {
// A crash leaves one line in the log, naming the signal, before the process ends as it
// would have (core dump, sanitizer report). Called once, early in the program.
void NoteFatalSignals();

// Replaces the clock the writer dates its lines with (tests cross midnight with it);
// an empty function restores the system clock.
void SetClockForTesting(std::function<std::time_t()> clock);
// Forgets the last date and the recorded line start, as a new process would.
void ResetForTesting();
}  // namespace activitylog
