// INI files read and written with the rules of Windows' profile functions.
//
// Other processes read and write the same files (parameter files, definition files). A
// writer holds the file's advisory lock, shared by every process, from reading the file
// to renaming a new, complete file into place; readers take no lock and never see half a
// file, and two writers never lose each other's keys.
#include "platform/inifile.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/safefile.h"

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

bool WriteString(const char* section, const char* key, const char* value, const char* path) {
  if (!section || !path || !*path) return false;
  // Whoever may write the file may take its lock.
  struct stat st {};
  const unsigned fileMode = ::stat(path, &st) == 0 ? (st.st_mode & 07777) : kNewFileMode;
  safefile::FileLock lock(std::string(path) + kLockSuffix, safefile::FileLock::Exclusive,
                          safefile::LockModeFor(fileMode));
  if (!lock.locked()) return false;
  auto lines = ReadLines(path);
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
    if (!key || !value) return true;  // nothing to remove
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
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return safefile::WriteWhole(path, text, kNewFileMode);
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
