// The activity log writer: dated lines, in-place rewrites, daily archives and the size cap.
#include "service/ActivityLog.h"

#include <cstdio>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "common/Constants.h"
#include "common/Tool_FileSystem.h"
#include "platform/mutex.h"
#include "platform/uniquefd.h"

namespace {

struct Writer {
  platform::Mutex lock;
  CString path GUARDED_BY(lock);
  CString lastDate GUARDED_BY(lock);
  UniqueFd fd GUARDED_BY(lock);
  long long lineStart GUARDED_BY(lock) = -1;  // -1: no line start recorded
  std::string lastLine GUARDED_BY(lock);      // the line written at lineStart, which ends the file
  // Set when the archive rename failed: the next opening keeps the day's lines.
  bool keepOnNextOpen GUARDED_BY(lock) = false;
  std::function<std::time_t()> clock GUARDED_BY(lock);
};

Writer& TheWriter() {
  static Writer writer;
  return writer;
}

std::atomic<BOOL> g_debugAction{FALSE};
// The open log's descriptor, for the fatal-signal note (which may take no lock).
std::atomic<int> g_logFd{-1};

std::time_t Now(const Writer& w) REQUIRES(w.lock) { return w.clock ? w.clock() : std::time(nullptr); }

CString FormatLocal(std::time_t t, const char* fmt) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[64];
  const size_t n = strftime(buf, sizeof buf, fmt, &tmv);
  return CString(buf, static_cast<int>(n));
}

CString DefaultPath() { return GetModuleDirectory() + "/" + PX::ACTIVITY_LOG_FILE_NAME; }

void OpenLocked(Writer& w) REQUIRES(w.lock) {
  if (w.fd) return;
  if (w.path.IsEmpty()) w.path = DefaultPath();
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (!w.keepOnNextOpen) flags |= O_TRUNC;
  w.fd.Reset(::open(w.path, flags, 0644));
  g_logFd = w.fd.get();
  w.keepOnNextOpen = false;
  w.lineStart = -1;
  w.lastLine.clear();
}

void CloseLocked(Writer& w) REQUIRES(w.lock) {
  g_logFd = -1;
  w.fd.Reset();
}

bool WriteAll(int fd, const std::string& data, off_t at) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ArchiveLocked(Writer& w, const CString& name) REQUIRES(w.lock) {
  if (w.path.IsEmpty()) w.path = DefaultPath();
  CTool_FileSystem fileSystem;
  CString directory = fileSystem.GetParentFolder(w.path);
  fileSystem.AddBackslash(directory);
  const CString archive = directory + name;
  // A failure to delete the older archive is recorded in the error log by the tool.
  if (fileSystem.PathExists(archive)) fileSystem.DeleteFile(archive);
  return ::rename(w.path, archive) == 0;
}

}  // namespace

CString GetModuleDirectory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return CString();
  return CString(exe.parent_path().string());
}

CString GetLogFilePath() {
  Writer& w = TheWriter();
  platform::MutexLock guard(w.lock);
  if (w.path.IsEmpty()) w.path = DefaultPath();
  return w.path;
}

void SetLogFilePath(const CString& path) {
  Writer& w = TheWriter();
  platform::MutexLock guard(w.lock);
  w.path = path;
}

void OpenLogFile() {
  Writer& w = TheWriter();
  platform::MutexLock guard(w.lock);
  OpenLocked(w);
}

void CloseLogFile() {
  Writer& w = TheWriter();
  platform::MutexLock guard(w.lock);
  CloseLocked(w);
}

BOOL ArchiveLogFile(const CString& name) {
  Writer& w = TheWriter();
  platform::MutexLock guard(w.lock);
  return ArchiveLocked(w, name) ? TRUE : FALSE;
}

void WriteLog(const CString& text, BOOL rewrite) {
  Writer& w = TheWriter();
  platform::MutexLock guard(w.lock);

  const std::time_t now = Now(w);
  const CString today = FormatLocal(now, "%d/%m/%Y");
  if (w.lastDate.IsEmpty()) w.lastDate = today;
  if (w.lastDate != today) {
    w.lastDate = today;
    CloseLocked(w);
    CString name = today;
    name.Replace('/', '-');
    // A failed rename must not cost the day's lines: the file is then continued.
    if (!ArchiveLocked(w, "PXIndexing-" + name + ".log")) w.keepOnNextOpen = true;
  }

  OpenLocked(w);
  if (!w.fd) return;

  std::string line = FormatLocal(now, "%d/%m/%Y, %H:%M:%S").str();
  line += '\t';
  line += text.str();
  line += "\r\n";
  // A progress line rewritten within its second (one per document of a walk) would write
  // the bytes the file ends with already (only this writer writes it), while under the cap.
  if (rewrite && w.lineStart >= 0 && line == w.lastLine &&
      w.lineStart + static_cast<long long>(line.size()) < ACTIVITY_LOG_MAX_BYTES)
    return;

  struct stat st {};
  off_t at = 0;
  bool recordStart = false;
  if (::fstat(w.fd.get(), &st) == 0 && st.st_size >= ACTIVITY_LOG_MAX_BYTES) {
    CloseLocked(w);
    std::error_code ec;
    std::filesystem::remove(w.path.str(), ec);
    OpenLocked(w);
    if (!w.fd) return;
  } else if (rewrite && w.lineStart >= 0) {
    at = static_cast<off_t>(w.lineStart);
  } else {
    at = ::fstat(w.fd.get(), &st) == 0 ? st.st_size : 0;
    recordStart = true;
  }

  if (!WriteAll(w.fd.get(), line, at)) return;
  if (recordStart) w.lineStart = at;
  if (at == w.lineStart) w.lastLine = line;
  // A shorter rewrite must not leave the tail of the longer line behind it.
  if (!recordStart && at + static_cast<off_t>(line.size()) < st.st_size)
    (void)!::ftruncate(w.fd.get(), at + static_cast<off_t>(line.size()));
  if (g_debugAction.load()) ::fsync(w.fd.get());
}

void LogMessage(const CString& text) { WriteLog(text, FALSE); }

void SetDebugAction(BOOL on) { g_debugAction.store(on ? TRUE : FALSE); }
BOOL IsDebugAction() { return g_debugAction.load(); }

namespace activitylog {

void SetClockForTesting(std::function<std::time_t()> clock) {
  Writer& w = TheWriter();
  platform::MutexLock guard(w.lock);
  w.clock = std::move(clock);
}

void ResetForTesting() {
  Writer& w = TheWriter();
  platform::MutexLock guard(w.lock);
  CloseLocked(w);
  w.lastDate.Empty();
  w.lineStart = -1;
  w.keepOnNextOpen = false;
}

}  // namespace activitylog

namespace {

// What a fatal signal needs, prepared beforehand: a handler may format and write, nothing more.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];
long g_utcOffsetSeconds = 0;

char* PutNumber(char* at, long value, int digits) {
  for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  return at + digits;
}

char* PutText(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}

// "dd/mm/YYYY, HH:MM:SS" of local time, from the offset taken at installation.
char* PutStamp(char* at) {
  const long long t = static_cast<long long>(::time(nullptr)) + g_utcOffsetSeconds;
  long long days = t / 86400;
  const long seconds = static_cast<long>(t % 86400);
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  days += 719468;
  const long long era = days / 146097;
  const long dayOfEra = static_cast<long>(days - era * 146097);
  const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long monthIndex = (5 * dayOfYear + 2) / 153;
  const long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const long year = static_cast<long>(yearOfEra + era * 400) + (month <= 2 ? 1 : 0);
  at = PutNumber(at, day, 2);
  *at++ = '/';
  at = PutNumber(at, month, 2);
  *at++ = '/';
  at = PutNumber(at, year, 4);
  at = PutText(at, ", ");
  at = PutNumber(at, seconds / 3600, 2);
  *at++ = ':';
  at = PutNumber(at, seconds / 60 % 60, 2);
  *at++ = ':';
  return PutNumber(at, seconds % 60, 2);
}

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  const int fd = g_logFd.load();
  if (fd >= 0) {
    char line[160];
    char* at = PutStamp(line);
    at = PutText(at, "\t:error: Veltrane ended by a fatal signal: ");
    const char* name = signal == SIGSEGV  ? "SIGSEGV (invalid memory access)"
                       : signal == SIGBUS ? "SIGBUS (bus error)"
                       : signal == SIGILL ? "SIGILL (illegal instruction)"
                       : signal == SIGFPE ? "SIGFPE (arithmetic fault)"
                                          : "SIGABRT (aborted)";
    at = PutText(at, name);
    at = PutText(at, "\r\n");
    if (::lseek(fd, 0, SEEK_END) >= 0) {
      const ssize_t ignored = ::write(fd, line, static_cast<size_t>(at - line));
      (void)ignored;
    }
  }
  // The handler that was there before (the default, or a sanitizer's) gets the signal: a
  // fault raised by an instruction comes again on return, anything else is raised anew.
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    if (kFatalSignals[i] == signal) ::sigaction(signal, &g_previous[i], nullptr);
  if (!info || info->si_code <= 0) ::raise(signal);
}

}  // namespace

void activitylog::NoteFatalSignals() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  g_utcOffsetSeconds = local.tm_gmtoff;
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
}
