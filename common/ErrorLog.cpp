// The error log: one line per accepted record, a header before a run's first record,
// and at most ERRORLOG_MAX_LINES lines after each write.
#include "common/ErrorLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "common/Constants.h"
#include "common/Tool_Global.h"

namespace PXEXCEPTION {
namespace {

constexpr int kHeaderLines = 6;
constexpr const char* kLineEnd = "\r\n";
// The degree sign of "n°", in UTF-8.
constexpr const char* kNumberSign = "n\xC2\xB0";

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

// A file descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void Reset(int fd) { Close(); fd_ = fd; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int OpenExisting(const char* path) { return ::open(path, O_RDWR | O_CLOEXEC); }
int CreateEmpty(const char* path) { return ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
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
  return ::lseek(fd, 0, SEEK_SET) >= 0;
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

// Cuts the open log to its last (limit - 1) lines through the ".new" file. False when
// the log can no longer be written; the log is left whole when the copy cannot be made.
bool Trim(const std::string& path, Fd& log, long lines, long limit) {
  const std::string newPath = path + ".new";
  Fd copy(CreateEmpty(newPath.c_str()));
  if (!copy.ok()) {
    log.Close();
    return false;
  }
  if (!CopyTail(log.get(), copy.get(), lines - limit + 1)) {
    // A short copy (a full disk) must not replace the log: keep the log, drop the copy.
    copy.Close();
    ::unlink(newPath.c_str());
    log.Close();
    return false;
  }
  log.Close();
  const bool deleted = ::unlink(path.c_str()) == 0;
  copy.Close();
  if (deleted) ::rename(newPath.c_str(), path.c_str());
  log.Reset(OpenExisting(path.c_str()));
  return log.ok();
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
  Fd file(OpenExisting(path.c_str()));
  struct stat st;
  if (file.ok() && (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))) return FALSE;  // not a log file
  if (file.ok()) {
    long lines = 0;
    if (!CountLines(file.get(), lines)) return FALSE;
    const long limit = firstOfRun ? ERRORLOG_MAX_LINES - kHeaderLines : ERRORLOG_MAX_LINES;
    if (lines >= limit && !Trim(path, file, lines, limit)) return FALSE;
  } else {
    file.Reset(CreateEmpty(path.c_str()));
    if (!file.ok()) return FALSE;
  }
  if (::lseek(file.get(), 0, SEEK_END) < 0) return FALSE;
  if (firstOfRun && !WriteAll(file.get(), header)) return FALSE;
  return WriteAll(file.get(), detail::FormatErrorLogLine(sequence, record).str()) ? TRUE : FALSE;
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
  line += "\t,File or directory : " + record.FileOrDirectory;
  line += kLineEnd;
  return line;
}

}  // namespace detail
}  // namespace PXEXCEPTION
