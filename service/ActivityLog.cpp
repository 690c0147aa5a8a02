// The activity log writer: dated lines, in-place rewrites, daily archives and the size cap.
#include "service/ActivityLog.h"

#include <cstdio>

#include <fcntl.h>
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
#include "platform/uniquefd.h"

namespace {

struct Writer {
  std::mutex lock;
  CString path;
  CString lastDate;
  UniqueFd fd;
  long long lineStart = -1;  // -1: no line start recorded
  // Set when the archive rename failed: the next opening keeps the day's lines.
  bool keepOnNextOpen = false;
  std::function<std::time_t()> clock;
};

Writer& TheWriter() {
  static Writer writer;
  return writer;
}

std::atomic<BOOL> g_debugAction{FALSE};

std::time_t Now(const Writer& w) { return w.clock ? w.clock() : std::time(nullptr); }

CString FormatLocal(std::time_t t, const char* fmt) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[64];
  const size_t n = strftime(buf, sizeof buf, fmt, &tmv);
  return CString(buf, static_cast<int>(n));
}

CString DefaultPath() { return GetModuleDirectory() + "/" + PX::ACTIVITY_LOG_FILE_NAME; }

void OpenLocked(Writer& w) {
  if (w.fd) return;
  if (w.path.IsEmpty()) w.path = DefaultPath();
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (!w.keepOnNextOpen) flags |= O_TRUNC;
  w.fd.Reset(::open(w.path, flags, 0644));
  w.keepOnNextOpen = false;
  w.lineStart = -1;
}

void CloseLocked(Writer& w) { w.fd.Reset(); }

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

bool ArchiveLocked(Writer& w, const CString& name) {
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
  std::lock_guard<std::mutex> guard(w.lock);
  if (w.path.IsEmpty()) w.path = DefaultPath();
  return w.path;
}

void SetLogFilePath(const CString& path) {
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> guard(w.lock);
  w.path = path;
}

void OpenLogFile() {
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> guard(w.lock);
  OpenLocked(w);
}

void CloseLogFile() {
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> guard(w.lock);
  CloseLocked(w);
}

BOOL ArchiveLogFile(const CString& name) {
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> guard(w.lock);
  return ArchiveLocked(w, name) ? TRUE : FALSE;
}

void WriteLog(const CString& text, BOOL rewrite) {
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> guard(w.lock);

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

  std::string line = FormatLocal(now, "%d/%m/%Y, %H:%M:%S").str();
  line += '\t';
  line += text.str();
  line += "\r\n";
  if (!WriteAll(w.fd.get(), line, at)) return;
  if (recordStart) w.lineStart = at;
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
  std::lock_guard<std::mutex> guard(w.lock);
  w.clock = std::move(clock);
}

void ResetForTesting() {
  Writer& w = TheWriter();
  std::lock_guard<std::mutex> guard(w.lock);
  CloseLocked(w);
  w.lastDate.Empty();
  w.lineStart = -1;
  w.keepOnNextOpen = false;
}

}  // namespace activitylog
