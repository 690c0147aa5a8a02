// The error log's file: see ErrorLogFile.h.
#include "common/ErrorLogFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "platform/fileio.h"
#include "platform/safefile.h"
#include "platform/uniquefd.h"

namespace PXEXCEPTION::logfile {
namespace {

constexpr unsigned kLogMode = 0644;
// Beside the log, the lock that every process holds while it writes or cuts the log.
// A file of its own, which every user who may write the log may open and no one else,
// so that a mere reader of the log cannot hold writers up.
constexpr const char* kLockSuffix = ".lock";
// How often a writer follows the log to a new file before it gives up: each turn needs
// another cut by someone else in the moment between its write and its check.
constexpr int kFollowTurns = 8;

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

// The file's bytes from offset on; false on a read error.
bool ReadFrom(int fd, off_t offset, std::string& out) {
  out.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
}

// Lines as a text reader sees them: a last line without its line end counts too.
long CountLines(const std::string& text) {
  long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n'));
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

// The lines of text, each with its line end (a last one without).
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Those of `lines` that `content` lacks, in order, once each.
std::string Missing(const std::string& content, const std::vector<std::string>& lines) {
  std::vector<std::string> have = SplitLines(content);
  std::unordered_set<std::string> present(have.begin(), have.end());
  std::string missing;
  for (const std::string& line : lines)
    if (present.insert(line).second) missing += line;
  return missing;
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

bool SameInode(int a, int b) {
  struct stat x {};
  struct stat y {};
  return ::fstat(a, &x) == 0 && ::fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Once lines went to a file that may no longer be the log (another writer's cut replaced
// it): whatever of them the log lacks is appended to it, until the file written to is
// the log.
bool Follow(const std::string& path, int written, const std::vector<std::string>& lines) {
  if (SameFile(written, path)) return true;
  for (int turn = 0; turn < kFollowTurns; ++turn) {
    UniqueFd log = OpenLog(path);
    std::string content;
    if (!log || !ReadFrom(log.get(), 0, content)) return false;
    const std::string missing = Missing(content, lines);
    if (!missing.empty() && !WriteAll(log.get(), missing)) return false;
    if (SameFile(log.get(), path)) return true;
  }
  return true;
}

// The cut's copy: the lines of the log after its first `drop`, then the record; where the
// copy's reading of the log ended in *copied.
bool WriteCopy(const std::string& log, long drop, const std::string& text, int copy, off_t* copied) {
  size_t start = 0;
  for (; drop > 0 && start < log.size(); ++start)
    if (log[start] == '\n') --drop;
  *copied = static_cast<off_t>(log.size());
  return WriteAll(copy, log.substr(start) + text);
}

// Cuts the log to its last lines and adds the record, through a copy swapped in for the
// log in one exchange, so that no other process ever finds the log missing or half
// copied. What reached the replaced file after its reading, and any line of a replaced
// file that was not the one read (another cut's), is carried over.
bool CutAndAppend(const std::string& path, int source, const std::string& content, long drop, const std::string& text,
                  bool locked) {
  // Under the lock one name serves (a copy a crash left there is replaced); without it,
  // one of this thread's own, which no other writer's cut touches.
  const std::string copyPath =
      path + ".new" + (locked ? "" : "." + std::to_string(::getpid()) + "." + std::to_string(::gettid()));
  struct stat st {};
  if (::fstat(source, &st) != 0) return false;
  // Whatever holds the name (a copy left by a crash, or a planted link) is replaced: the
  // copy is always a new file of our own.
  ::unlink(copyPath.c_str());
  UniqueFd copy = safefile::OpenRegular(copyPath, O_RDWR | O_APPEND | O_CREAT | O_EXCL, kLogMode);
  if (!copy) return false;
  off_t copied = 0;
  if (::fchmod(copy.get(), st.st_mode & 07777) != 0 || !WriteCopy(content, drop, text, copy.get(), &copied)) {
    // A short copy (a full disk) must not replace the log: keep the log, drop the copy.
    ::unlink(copyPath.c_str());
    return false;
  }
  bool exchanged = fileio::Exchange(copyPath.c_str(), path.c_str()) == 0;
  if (!exchanged && errno == EINVAL) exchanged = fileio::Rename(copyPath.c_str(), path.c_str()) == 0;
  if (!exchanged) {
    // The record then goes to the uncut log.
    ::unlink(copyPath.c_str());
    return WriteAll(source, text) && Follow(path, source, SplitLines(text));
  }
  UniqueFd replaced = safefile::OpenRegular(copyPath, O_RDONLY);
  ::unlink(copyPath.c_str());
  std::string late, carried;
  if (!ReadFrom(source, copied, late)) return false;
  if (replaced && !SameInode(replaced.get(), source)) {
    // The log had been replaced since it was read (another writer's cut without the lock).
    std::string theirs;
    if (ReadFrom(replaced.get(), 0, theirs)) late += theirs;
  }
  std::string mine;
  if (!ReadFrom(copy.get(), 0, mine)) return false;
  // Lines of the log as read are not carried: the cut dropped those it meant to.
  carried = Missing(content + mine, SplitLines(late));
  if (!carried.empty() && !WriteAll(copy.get(), carried)) return false;
  return Follow(path, copy.get(), SplitLines(text + carried));
}

}  // namespace

safefile::FileLock LockLog(const std::string& path, int waitMs) {
  UniqueFd probe = OpenLog(path);
  struct stat logStat {};
  if (!probe || ::fstat(probe.get(), &logStat) != 0) return safefile::FileLock();
  safefile::FileLock lock(path + kLockSuffix, safefile::FileLock::Exclusive,
                          safefile::LockModeFor(logStat.st_mode & 07777), waitMs);
  if (!lock.locked())
    // Others may write where the lock lives: a lock file held or planted by someone
    // must not cost a record, nor make it wait longer than the lock's time.
    std::fprintf(stderr, "error log %s: its lock %s%s %s; records written without it\n", path.c_str(), path.c_str(),
                 kLockSuffix, lock.timedOut() ? "stayed taken" : "cannot be had");
  return lock;
}

static bool AppendOnce(const std::string& path, const std::string& records, long maxLines, bool locked) {
  // Opened now: another writer may have cut the log while this one waited for the lock.
  UniqueFd file = OpenLog(path);
  std::string content;
  if (!file || !ReadFrom(file.get(), 0, content)) return false;
  std::string text = records;
  long recordLines = CountLines(text);
  for (; recordLines > maxLines; --recordLines) text.erase(0, text.find('\n') + 1);
  const long lines = CountLines(content);
  if (lines + recordLines > maxLines)
    return CutAndAppend(path, file.get(), content, lines + recordLines - maxLines, text, locked);

  // One write for the records; when the disk fills up part way under the lock, the file
  // is cut back, so that the records are whole or absent and the next one starts a line.
  struct stat before {};
  if (::fstat(file.get(), &before) != 0) return false;
  if (!WriteAll(file.get(), text)) {
    if (locked) (void)!::ftruncate(file.get(), before.st_size);
    return false;
  }
  return Follow(path, file.get(), SplitLines(text));
}

// Cuts made without the lock at the same moment each carry over the others' records,
// which may leave the log a few lines over its limit: cut again, a few times at most,
// which ends as soon as no other such cut runs.
static void KeepLimit(const std::string& path, long maxLines) {
  for (int turn = 0; turn < 3; ++turn) {
    UniqueFd file = OpenLog(path);
    std::string content;
    if (!file || !ReadFrom(file.get(), 0, content)) return;
    const long lines = CountLines(content);
    if (lines <= maxLines || !CutAndAppend(path, file.get(), content, lines - maxLines, "", false)) return;
  }
}

bool AppendRecords(const std::string& path, const std::string& records, long maxLines, bool locked) {
  const bool written = AppendOnce(path, records, maxLines, locked);
  if (written && !locked) KeepLimit(path, maxLines);
  return written;
}

}  // namespace PXEXCEPTION::logfile
