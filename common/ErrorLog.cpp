// The error log: one line per accepted record, a header before a run's first record,
// and at most ERRORLOG_MAX_LINES lines after each write.
#include "common/ErrorLog.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/ErrorLogFile.h"
#include "common/Tool_Global.h"
#include "platform/safefile.h"

namespace PXEXCEPTION {
namespace {

constexpr const char* kLineEnd = "\r\n";
// The degree sign of "n°", in UTF-8.
constexpr const char* kNumberSign = "n\xC2\xB0";

// How long a record may wait for the log's lock, counted from when it was raised.
constexpr auto kLockWait = std::chrono::milliseconds(safefile::kLockWaitMs);

// A record settled (numbered, its text made), waiting to be written.
struct Pending {
  std::string path, text;
  unsigned long long ticket = 0;
  std::chrono::steady_clock::time_point until;  // its wait for the lock ends then
};

// The process-wide state. A record's sequence number, repeat test and text are settled
// under the mutex, and the record queued. The file is written outside the mutex by one
// thread at a time, the writer, which waits for the log's lock no longer than its own
// record may and then writes every queued record of the log in order, in one go. A
// record still queued when its own wait is over is written by its thread itself, with
// the lock only if it is free, so that no record waits for another's wait. The mutex is
// recursive because gathering the header may raise a record on the same thread, which
// is held back until the record that asked for the header is settled.
struct State {
  std::recursive_mutex mutex;
  std::condition_variable_any changed;
  CString path;
  unsigned count = 0;
  ErrorRecord last;
  bool gatheringHeader = false;
  std::vector<ErrorRecord> heldBack;
  std::deque<Pending> queue;
  bool writing = false;
  unsigned long long tickets = 0;
  std::map<unsigned long long, bool> written;  // outcomes not yet collected
};

State& Log() {
  // Never destroyed: records may still be raised by threads while the process ends.
  static State& state = *new State;
  return state;
}

std::string Header() {
  CTool_Global global;
  const std::string rule(80, '/');
  std::string header;
  header += rule + kLineEnd;
  header += std::string("PXService") + " Version : " + PX::ERRORLOG_VERSION + "." + PX::ERRORLOG_BUILD + kLineEnd;
  header += "date : " + global.GetBuildVersion().str() + kLineEnd;
  header += "Login Os : " + global.GetCurrentUserName().str() + kLineEnd;
  header += global.GetOSVersionInfo().Name.str() + kLineEnd;
  header += rule + kLineEnd;
  return header;
}

bool IsRepeat(const State& log, const ErrorRecord& record) {
  return log.count != 0 && record.Module.CompareNoCase(log.last.Module) == 0 &&
         record.Function.CompareNoCase(log.last.Function) == 0 &&
         record.FileOrDirectory.CompareNoCase(log.last.FileOrDirectory) == 0 && record.Line == log.last.Line;
}

// Settles a record: false when it is not written (no path, or a repeat of the last).
bool Settle(State& log, const ErrorRecord& record, Pending& out, std::chrono::steady_clock::time_point until) {
  if (log.path.IsEmpty()) return false;
  if (IsRepeat(log, record)) return false;
  log.last = record;
  ++log.count;
  const unsigned sequence = log.count;
  std::string header;
  if (sequence == 1) {
    log.gatheringHeader = true;
    try {
      header = Header();
    } catch (...) {
      log.gatheringHeader = false;
      throw;
    }
    log.gatheringHeader = false;
  }
  out.path = log.path.str();
  out.text = header + detail::FormatErrorLogLine(sequence, record).str();
  out.ticket = ++log.tickets;
  out.until = until;
  return true;
}

// Writes the queued records of the log at the queue's front, in order, after waiting
// for the log's lock as long as the first of them may (the queue is in the order the
// records were raised). Called without the mutex, by the writer.
void WriteQueued(State& log) {
  std::string path;
  std::chrono::steady_clock::time_point until;
  {
    std::lock_guard<std::recursive_mutex> lock(log.mutex);
    if (log.queue.empty()) return;
    path = log.queue.front().path;
    until = log.queue.front().until;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  const safefile::FileLock fileLock = logfile::LockLog(path, static_cast<int>(std::max<long long>(left.count(), 0)));
  std::vector<unsigned long long> batch;
  std::string text;
  {
    std::lock_guard<std::recursive_mutex> lock(log.mutex);
    while (!log.queue.empty() && log.queue.front().path == path) {
      text += log.queue.front().text;
      batch.push_back(log.queue.front().ticket);
      log.queue.pop_front();
    }
  }
  bool ok = false;
  try {
    ok = !batch.empty() && logfile::AppendRecords(path, text, ERRORLOG_MAX_LINES, fileLock.locked());
  } catch (...) {
  }
  std::lock_guard<std::recursive_mutex> lock(log.mutex);
  for (unsigned long long ticket : batch) log.written[ticket] = ok;
}

// Waits until the record of `ticket` is written; true when it was.
bool AwaitWritten(State& log, std::unique_lock<std::recursive_mutex>& lock, const Pending& mine,
                  std::chrono::steady_clock::time_point until) {
  for (;;) {
    auto done = log.written.find(mine.ticket);
    if (done != log.written.end()) {
      const bool ok = done->second;
      log.written.erase(done);
      return ok;
    }
    if (!log.writing) {
      log.writing = true;
      lock.unlock();
      WriteQueued(log);
      lock.lock();
      log.writing = false;
      log.changed.notify_all();
      continue;
    }
    if (std::chrono::steady_clock::now() >= until) {
      auto queued =
          std::find_if(log.queue.begin(), log.queue.end(), [&](const Pending& p) { return p.ticket == mine.ticket; });
      if (queued != log.queue.end()) {
        // Its wait is over while another's goes on: written now, with the lock if free.
        log.queue.erase(queued);
        lock.unlock();
        bool ok = false;
        try {
          const safefile::FileLock fileLock = logfile::LockLog(mine.path, 0);
          ok = logfile::AppendRecords(mine.path, mine.text, ERRORLOG_MAX_LINES, fileLock.locked());
        } catch (...) {
        }
        lock.lock();
        return ok;
      }
      // Taken by the writer, which has its lock (or has given up on it): done soon.
      log.changed.wait(lock);
      continue;
    }
    log.changed.wait_until(lock, until);
  }
}

}  // namespace

BOOL SetErrorLogPath(CString path) {
  if (path.IsEmpty()) return FALSE;
  State& log = Log();
  std::lock_guard<std::recursive_mutex> lock(log.mutex);
  log.path = std::move(path);
  return TRUE;
}

BOOL WriteErrorLogRecord(const ErrorRecord& record) {
  State& log = Log();
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  std::unique_lock<std::recursive_mutex> lock(log.mutex);
  Pending mine;
  bool settled = false;
  try {
    if (log.gatheringHeader) {
      log.heldBack.push_back(record);
      return TRUE;
    }
    const bool noPath = log.path.IsEmpty();
    settled = Settle(log, record, mine, until);
    if (settled) log.queue.push_back(mine);
    std::vector<ErrorRecord> heldBack;
    heldBack.swap(log.heldBack);
    for (const ErrorRecord& r : heldBack) {
      Pending p;
      if (Settle(log, r, p, until)) log.queue.push_back(std::move(p));
    }
    if (!settled) return noPath ? FALSE : TRUE;  // a repeat of the last record is skipped
  } catch (...) {
    // Out of memory while settling: only this record is lost.
    log.heldBack.clear();
    return FALSE;
  }
  return AwaitWritten(log, lock, mine, until) ? TRUE : FALSE;
}

namespace detail {

void ResetErrorLogState() {
  State& log = Log();
  std::lock_guard<std::recursive_mutex> lock(log.mutex);
  log.path.Empty();
  log.count = 0;
  log.last = ErrorRecord();
  log.heldBack.clear();
}

CString FormatErrorLogLine(unsigned sequence, const ErrorRecord& record) {
  CString line;
  line.Format("%u)\t", sequence);
  line += record.Time.Format("%d/%m/%Y-%H:%M:%S");
  line.AppendFormat("\tError %s: %u, ", kNumberSign, static_cast<unsigned>(record.ErrorCode));
  line += record.CatalogueText;
  line.AppendFormat("\t,Internal %s: %u, ", kNumberSign, static_cast<unsigned>(record.InternalCode));
  line += record.DetailText;
  line.AppendFormat("\t,line : %u", static_cast<unsigned>(record.Line));
  line += "\tmodule : " + record.Module;
  line += "\tfunction : " + record.Function;
  // A line feed (legal in a file name) would split the record: it goes, as in the detail text.
  CString fileOrDirectory = record.FileOrDirectory;
  fileOrDirectory.Remove('\n');
  line += "\t,File or directory : " + fileOrDirectory;
  line += kLineEnd;
  return line;
}

}  // namespace detail
}  // namespace PXEXCEPTION
