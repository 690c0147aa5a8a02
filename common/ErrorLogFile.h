// The error log's file, shared with other processes and users: a record appended, and
// the log cut to its line limit, under the log's advisory lock or without it.
//
// The lock serialises writers who can have it. One who cannot within the lock's wait (a
// lock file someone else holds) writes all the same, and no record is lost to a cut
// made meanwhile: a cut swaps its copy in with an atomic exchange, and then carries over
// what reached the file it replaced after its copy was read (and, when that file was
// another cut's, every line of it its copy lacks); every writer checks afterwards that
// the file it wrote to is still the log, and appends to the log what it lacks otherwise.
#pragma once

#include <string>

#include "platform/safefile.h"

namespace PXEXCEPTION::logfile {

// The log's advisory lock, waited for waitMs at most; locked() tells whether it was had.
safefile::FileLock LockLog(const std::string& path, int waitMs);

// Appends text (whole lines) to the log, cut first so that it holds at most maxLines
// lines after the write; locked: whether the caller holds the log's lock. False when
// the text could not be written.
bool AppendRecords(const std::string& path, const std::string& text, long maxLines, bool locked);

}  // namespace PXEXCEPTION::logfile
