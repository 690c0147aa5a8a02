// INI files read and written with the rules of Windows' profile functions.
//
// Other processes read and write the same files (parameter files, definition files). A
// writer holds the file's advisory lock, shared by every process, from reading the file
// to renaming a new, complete file into place; readers take no lock and never see half a
// file, and two writers never lose each other's keys. A lock kept longer than its wait,
// or one that belongs to a user who may not write the file, holds no write up beyond
// the wait and loses none: the write then goes ahead without it.
#include "platform/inifile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/safefile.h"
#include "platform/uniquefd.h"

namespace platform::ini {
namespace {

// Beside each written file; created once, never removed.
constexpr const char* kLockSuffix = ".lock";
constexpr unsigned kNewFileMode = 0644;

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool EqualNoCase(const std::string& a, const char* b) { return CString(a.c_str()).CompareNoCase(b) == 0; }

// Profile files are small; a file beyond this is not one.
constexpr size_t kMaxFileBytes = 16u << 20;

// The file's lines; none when it is missing, not a regular file (a FIFO would block the
// reader, a link to a device could feed it without end) or too large.
std::vector<std::string> ReadLines(const char* path) {
  std::vector<std::string> lines;
  std::string content;
  if (path == nullptr || !safefile::ReadWhole(path, content, kMaxFileBytes)) return lines;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// "[name]" -> name; anything else -> nullopt-like empty with false.
bool SectionHeader(const std::string& line, std::string& name) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  const auto close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

bool KeyValue(const std::string& line, std::string& key, std::string& value) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return false;
  const auto eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  value = Trim(t.substr(eq + 1));
  return true;
}

std::string Unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

CString GetString(const char* section, const char* key, const char* defaultValue, const char* path) {
  std::string current;
  bool inSection = false;
  for (const auto& line : ReadLines(path)) {
    std::string name, k, v;
    if (SectionHeader(line, name)) {
      inSection = EqualNoCase(name, section);
    } else if (inSection && KeyValue(line, k, v) && EqualNoCase(k, key)) {
      return CString(Unquote(v));
    }
  }
  return CString(Trim(defaultValue ? defaultValue : ""));
}

int GetInt(const char* section, const char* key, int defaultValue, const char* path) {
  const CString marker("\x01");
  const CString text = GetString(section, key, marker, path);
  if (text == marker) return defaultValue;
  const char* s = text.GetString();
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16;
  return static_cast<int>(std::strtol(s, nullptr, base));
}

namespace {

// Applies a write (a key set, a key removed: no value, a section removed: no key) to the
// file's lines; false when there is nothing to do.
bool Apply(std::vector<std::string>& lines, const char* section, const char* key, const char* value) {
  // Locate the section's header and the line after its last line.
  size_t header = lines.size(), end = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string name;
    if (!SectionHeader(lines[i], name)) continue;
    if (header != lines.size()) {
      end = i;
      break;
    }
    if (EqualNoCase(name, section)) header = i;
  }
  if (header == lines.size()) {
    if (!key || !value) return false;  // nothing to remove
    lines.push_back(std::string("[") + section + "]");
    lines.push_back(std::string(key) + "=" + value);
  } else if (!key) {
    lines.erase(lines.begin() + static_cast<long>(header), lines.begin() + static_cast<long>(end));
  } else {
    bool done = false;
    for (size_t i = header + 1; i < end && !done; ++i) {
      std::string k, v;
      if (KeyValue(lines[i], k, v) && EqualNoCase(k, key)) {
        if (value)
          lines[i] = std::string(key) + "=" + value;
        else
          lines.erase(lines.begin() + static_cast<long>(i));
        done = true;
      }
    }
    if (!done && value) {
      // Append after the section's last non-blank line.
      size_t at = end;
      while (at > header + 1 && Trim(lines[at - 1]).empty()) --at;
      lines.insert(lines.begin() + static_cast<long>(at), std::string(key) + "=" + value);
    }
  }
  return true;
}

// Whether the file holds the write already.
bool Holds(const char* section, const char* key, const char* value, const char* path) {
  const std::vector<std::string> now = ReadLines(path);
  std::vector<std::string> applied = now;
  return !Apply(applied, section, key, value) || applied == now;
}

// Writes the file whole: a new file renamed into place, or, where the writer may write
// the file but not its directory (a file others may write, in a directory of its
// owner's), the file rewritten in place.
bool Replace(const char* path, const std::string& text) {
  if (safefile::WriteWhole(path, text, kNewFileMode)) return true;
  if (errno != EACCES && errno != EPERM) return false;
  UniqueFd fd = safefile::OpenRegular(path, O_WRONLY);
  if (!fd || ::ftruncate(fd.get(), 0) != 0) return false;
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// How long a writer waits for the lock: not at all when the lock file belongs to a user
// who may not write the file (no lock of theirs is a writer's), the lock's time otherwise.
int LockWait(const std::string& lockPath, const struct stat* file) {
  struct stat lock {};
  if (::lstat(lockPath.c_str(), &lock) != 0) return safefile::kLockWaitMs;
  const uid_t fileOwner = file ? file->st_uid : ::geteuid();
  const unsigned fileMode = file ? (file->st_mode & 07777) : kNewFileMode;
  const bool writer = lock.st_uid == 0 || lock.st_uid == ::geteuid() || lock.st_uid == fileOwner ||
                      (fileMode & S_IWOTH) || (fileMode & S_IWGRP);
  return writer ? safefile::kLockWaitMs : 0;
}

// How often a write made without the lock is made again when a writer that had the lock
// replaced the file meanwhile.
constexpr int kUnlockedTurns = 3;

}  // namespace

bool WriteString(const char* section, const char* key, const char* value, const char* path) {
  if (!section || !path || !*path) return false;
  // Whoever may write the file may take its lock.
  struct stat st {};
  const bool exists = ::stat(path, &st) == 0;
  const unsigned fileMode = exists ? (st.st_mode & 07777) : kNewFileMode;
  const std::string lockPath = std::string(path) + kLockSuffix;
  safefile::FileLock lock(lockPath, safefile::FileLock::Exclusive, safefile::LockModeFor(fileMode),
                          LockWait(lockPath, exists ? &st : nullptr));
  // A lock that cannot be had (kept by someone, or a lock file this user cannot open)
  // costs the write nothing: it goes ahead, and is made again should a writer with the
  // lock have replaced the file in the meantime.
  for (int turn = 0; turn < kUnlockedTurns; ++turn) {
    auto lines = ReadLines(path);
    if (!Apply(lines, section, key, value)) return true;
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    if (!Replace(path, text)) return false;
    if (lock.locked() || Holds(section, key, value, path)) return true;
  }
  return true;
}

std::vector<CString> SectionNames(const char* path) {
  std::vector<CString> names;
  for (const auto& line : ReadLines(path)) {
    std::string name;
    if (SectionHeader(line, name)) names.emplace_back(name);
  }
  return names;
}

std::vector<std::pair<CString, CString>> Section(const char* section, const char* path) {
  std::vector<std::pair<CString, CString>> pairs;
  bool inSection = false;
  for (const auto& line : ReadLines(path)) {
    std::string name, k, v;
    if (SectionHeader(line, name))
      inSection = EqualNoCase(name, section);
    else if (inSection && KeyValue(line, k, v))
      pairs.emplace_back(CString(k), CString(Unquote(v)));
  }
  return pairs;
}

}  // namespace platform::ini
