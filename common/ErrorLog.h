// The error log: the process's recent error records, one line each, after a header per run.
//
// Nothing is written until a path is set. A record's number is given under a process-wide
// mutex; the file is written outside it, by every thread at once, and serialised across
// threads and processes by an advisory lock. A lock that cannot be had within its wait
// (5 s, each writer its own) costs no record, and the log still holds at most
// ERRORLOG_MAX_LINES lines after the write (see ErrorLogFile.h). A record raised while
// the header is being gathered (on the same thread) is written right after the record
// that triggered the header.
#pragma once

#include "common/ErrorRecord.h"
#include "platform/cstring.h"
#include "platform/types.h"

namespace PXEXCEPTION {

// Sets the log file; an empty path is refused (FALSE) and changes nothing.
BOOL SetErrorLogPath(CString path);

// Appends one record (the work of CPXException::WriteErrorLog).
BOOL WriteErrorLogRecord(const ErrorRecord& record);

// Longest the file grows: older lines are dropped before a write to a full file.
constexpr int ERRORLOG_MAX_LINES = 100;

namespace detail {
// Forgets the path, the record count and the last record, as a new process would.
void ResetErrorLogState();
// The record line as it is written, CR LF included.
CString FormatErrorLogLine(unsigned sequence, const ErrorRecord& record);
}  // namespace detail

}  // namespace PXEXCEPTION
