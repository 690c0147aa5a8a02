// The error log: one line per accepted record, a header before a run's first record,
// and at most ERRORLOG_MAX_LINES lines after each write.
#include "common/ErrorLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/Tool_Global.h"
#include "platform/fileio.h"
#include "platform/safefile.h"
#include "platform/uniquefd.h"

namespace PXEXCEPTION {
namespace {

constexpr int kHeaderLines = 6;
constexpr const char* kLineEnd = "\r\n";
// The degree sign of "n°", in UTF-8.
constexpr const char* kNumberSign = "n\xC2\xB0";
constexpr unsigned kLogMode = 0644;
// Beside the log, the lock that every process holds while it writes or trims the log.
// A file of its own, which every user who may write the log may open and no one else,
// so that a mere reader of the log cannot hold writers up.
constexpr const char* kLockSuffix = ".lock";

// The process-wide state. WriteErrorLog runs for one record at a time, from the
// repeat test to the closing of the file; the mutex is recursive because gathering
// the header may raise a record on the same thread, which is held back until the
// record that asked for the header is written.
struct State {
  std::recursive_mutex mutex;
  CString path;
  unsigned count = 0;
  ErrorRecord last;
  bool gatheringHeader = false;
  std::vector<ErrorRecord> heldBack;
};

State& Log() {
  // Never destroyed: records may still be raised by threads while the process ends.
  static State& state = *new State;
  return state;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = fileio::Write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Lines as a text reader sees them: a last line without its line end counts too.
bool CountLines(int fd, long& lines) {
  lines = 0;
  if (::lseek(fd, 0, SEEK_SET) < 0) return false;
  char buffer[65536];
  char lastByte = '\n';
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] == '\n') ++lines;
    lastByte = buffer[n - 1];
  }
  if (lastByte != '\n') ++lines;
  return true;
}

// Copies the lines after the first `drop` ones, each with its line end.
bool CopyTail(int from, int to, long drop) {
  if (::lseek(from, 0, SEEK_SET) < 0) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    ssize_t start = 0;
    while (drop > 0 && start < n) {
      if (buffer[start++] == '\n') --drop;
    }
    if (start < n && !WriteAll(to, std::string(buffer + start, static_cast<size_t>(n - start)))) return false;
  }
}

// The log is appended to by every process that shares it; links and anything but a
// regular file are refused, since other users may write in its directory.
UniqueFd OpenLog(const std::string& path) { return safefile::OpenRegular(path, O_RDWR | O_APPEND | O_CREAT, kLogMode); }

bool SameFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

// Cuts the open log to its last (limit - 1) lines through the ".new" file, which then
// replaces the log in one rename, so that no other process ever finds the log missing
// or half copied. False when the log is to be left alone; `log` then stays as it was.
bool Trim(const std::string& path, UniqueFd& log, long lines, long limit) {
  const std::string newPath = path + ".new";
  struct stat st {};
  if (::fstat(log.get(), &st) != 0) return false;
  // Whatever holds the name (a copy left by a crash, or a planted link) is replaced:
  // the copy is always a new file of our own.
  ::unlink(newPath.c_str());
  UniqueFd copy = safefile::OpenRegular(newPath, O_RDWR | O_CREAT | O_EXCL, kLogMode);
  if (!copy) return false;
  if (::fchmod(copy.get(), st.st_mode & 07777) != 0 || !CopyTail(log.get(), copy.get(), lines - limit + 1) ||
      ::close(copy.Release()) != 0) {
    // A short copy (a full disk) must not replace the log: keep the log, drop the copy.
    ::unlink(newPath.c_str());
    return false;
  }
  if (fileio::Rename(newPath.c_str(), path.c_str()) != 0) {
    // The record then goes to the untrimmed log.
    ::unlink(newPath.c_str());
    return true;
  }
  log = OpenLog(path);
  return log.valid();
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

BOOL WriteLocked(State& log, const ErrorRecord& record) {
  if (log.path.IsEmpty()) return FALSE;
  if (IsRepeat(log, record)) return TRUE;
  log.last = record;
  ++log.count;
  const unsigned sequence = log.count;
  const bool firstOfRun = sequence == 1;

  std::string header;
  if (firstOfRun) {
    log.gatheringHeader = true;
    try {
      header = Header();
    } catch (...) {
      log.gatheringHeader = false;
      throw;
    }
    log.gatheringHeader = false;
  }

  const std::string path = log.path.str();
  const std::string text = (firstOfRun ? header : std::string()) + detail::FormatErrorLogLine(sequence, record).str();
  UniqueFd file = OpenLog(path);
  if (!file) return FALSE;
  struct stat logStat {};
  if (::fstat(file.get(), &logStat) != 0) return FALSE;
  safefile::FileLock lock(path + kLockSuffix, safefile::FileLock::Exclusive,
                          safefile::LockModeFor(logStat.st_mode & 07777));
  if (!lock.locked()) {
    // Others may write where the lock lives: a lock file held or planted by someone
    // must not cost the record. One O_APPEND write keeps it whole beside other writers;
    // only the trim waits for a lock.
    std::fprintf(stderr, "error log %s: its lock %s%s %s; record %u written without it\n", path.c_str(), path.c_str(),
                 kLockSuffix, lock.timedOut() ? "stayed taken" : "cannot be opened", sequence);
    return ::write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? TRUE : FALSE;
  }
  // Another process may have trimmed the log while this one waited for the lock.
  if (!SameFile(file.get(), path) && !(file = OpenLog(path))) return FALSE;

  long lines = 0;
  if (!CountLines(file.get(), lines)) return FALSE;
  const long limit = firstOfRun ? ERRORLOG_MAX_LINES - kHeaderLines : ERRORLOG_MAX_LINES;
  if (lines >= limit && !Trim(path, file, lines, limit)) return FALSE;

  // One write for the header and the record; when the disk fills up part way, the file
  // is cut back, so that the record is whole or absent and the next one starts a line.
  struct stat before {};
  if (::fstat(file.get(), &before) != 0) return FALSE;
  if (WriteAll(file.get(), text)) return TRUE;
  (void)!::ftruncate(file.get(), before.st_size);
  return FALSE;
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
  std::lock_guard<std::recursive_mutex> lock(log.mutex);
  try {
    if (log.gatheringHeader) {
      log.heldBack.push_back(record);
      return TRUE;
    }
    const BOOL written = WriteLocked(log, record);
    std::vector<ErrorRecord> heldBack;
    heldBack.swap(log.heldBack);
    for (const ErrorRecord& r : heldBack) WriteLocked(log, r);
    return written;
  } catch (...) {
    // Out of memory while writing: only this record is lost.
    log.heldBack.clear();
    return FALSE;
  }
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
