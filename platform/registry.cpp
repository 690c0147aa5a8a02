// The file-backed registry store: a directory per key, a "values" file per key.
//
// Value file: one value per line, "S<TAB>name<TAB>text" or "D<TAB>name<TAB>number";
// tabs, newlines and backslashes in names and texts are escaped. A writer holds the key's
// advisory lock (shared by every process) from reading the values to renaming a new,
// complete file into place: readers take no lock and never see half a file, and two
// writers never lose each other's values.
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/safefile.h"
#include "platform/trusteddir.h"

namespace fs = std::filesystem;

namespace platform::registry {
namespace {

constexpr const char* kValuesFile = "values";
constexpr const char* kLockFile = "values.lock";  // created once per key, never removed

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

std::vector<std::string> SplitKeyPath(const std::string& keyPath) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : keyPath) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[++i];
      out += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Value {
  char type = 'S';
  std::string name;
  std::string data;
};

// A key's values are small; a file beyond this is not one.
constexpr size_t kMaxValuesBytes = 16u << 20;

// Read only when a regular file: a FIFO would block the reader, a link to a device
// could feed it without end.
std::vector<Value> ReadValues(const fs::path& dir) {
  std::vector<Value> values;
  std::string content;
  if (!safefile::ReadWhole((dir / kValuesFile).string(), content, kMaxValuesBytes)) return values;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    const auto t1 = line.find('\t');
    const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t1 != 1 || t2 == std::string::npos) continue;
    values.push_back({line[0], Unescape(line.substr(t1 + 1, t2 - t1 - 1)), Unescape(line.substr(t2 + 1))});
  }
  return values;
}

bool WriteValues(const fs::path& dir, const std::vector<Value>& values) {
  std::string text;
  for (const auto& v : values) {
    text += v.type;
    text += '\t' + Escape(v.name) + '\t' + Escape(v.data) + '\n';
  }
  return safefile::WriteWhole((dir / kValuesFile).string(), text, 0600);
}

// Reads the key's values, lets `change` edit them (false: nothing to write) and writes
// them back, all under the key's lock.
template <typename Change>
bool UpdateValues(const fs::path& dir, Change change) {
  safefile::FileLock lock((dir / kLockFile).string(), safefile::FileLock::Exclusive);
  if (!lock.locked()) return false;
  auto values = ReadValues(dir);
  return change(values) && WriteValues(dir, values);
}

// The directory entry of `dir` whose name equals `name` without regard to case.
std::optional<fs::path> FindChild(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  if (fs::is_directory(dir / name, ec)) return dir / name;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && EqualNoCase(it->path().filename().string(), name)) return it->path();
  return std::nullopt;
}

bool MakeOwnerOnlyDir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (!fs::create_directories(dir, ec) && !fs::is_directory(dir, ec)) return false;
  ::chmod(dir.c_str(), 0700);
  return true;
}

bool SetValue(const fs::path& dir, char type, const std::string& name, const std::string& data) {
  return UpdateValues(dir, [&](std::vector<Value>& values) {
    const auto it =
        std::find_if(values.begin(), values.end(), [&](const Value& v) { return EqualNoCase(v.name, name); });
    if (it != values.end()) {
      it->type = type;
      it->data = data;
    } else {
      values.push_back({type, name, data});
    }
    return true;
  });
}

std::optional<Value> GetValue(const fs::path& dir, const std::string& name) {
  for (auto& v : ReadValues(dir))
    if (EqualNoCase(v.name, name)) return v;
  return std::nullopt;
}

}  // namespace

fs::path Root() {
  if (const char* env = std::getenv("VELTRANE_REGISTRY_ROOT"); env && *env) return env;
  return "/var/lib/veltrane/registry";
}

bool CanConnect(const std::string& machineName) {
  std::string name = machineName;
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  if (name.empty() || name == "." || EqualNoCase(name, "localhost")) return true;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return false;
  return EqualNoCase(name, host);
}

// The key tree decides what the service reads at start (its folder list): it is used
// only where nobody else can change it, as the service manager's database.
static bool IsTrusted(const fs::path& dir) {
  UniqueFd fd;
  return platform::OpenTrustedDirectory(dir.string(), false, fd) == platform::Trust::Trusted;
}

std::optional<Key> Key::Open(const std::string& keyPath, bool create) {
  fs::path dir = Root();
  if (create && !MakeOwnerOnlyDir(dir)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || !IsTrusted(dir)) return std::nullopt;
  for (const auto& part : SplitKeyPath(keyPath)) {
    if (part == "." || part == "..") return std::nullopt;
    if (auto found = FindChild(dir, part)) {
      dir = *found;
    } else if (create && MakeOwnerOnlyDir(dir / part)) {
      dir /= part;
    } else {
      return std::nullopt;
    }
  }
  if (!IsTrusted(dir)) return std::nullopt;
  return Key(dir);
}

bool Key::GetString(const std::string& name, std::string& value) const {
  const auto v = GetValue(dir_, name);
  if (!v) return false;
  value = v->data;
  return true;
}

bool Key::GetDword(const std::string& name, DWORD& value) const {
  const auto v = GetValue(dir_, name);
  if (!v || v->type != 'D') return false;
  value = static_cast<DWORD>(std::strtoul(v->data.c_str(), nullptr, 10));
  return true;
}

bool Key::SetString(const std::string& name, const std::string& value) { return SetValue(dir_, 'S', name, value); }

bool Key::SetDword(const std::string& name, DWORD value) { return SetValue(dir_, 'D', name, std::to_string(value)); }

bool Key::DeleteValue(const std::string& name) {
  return UpdateValues(dir_, [&](std::vector<Value>& values) {
    const auto before = values.size();
    values.erase(
        std::remove_if(values.begin(), values.end(), [&](const Value& v) { return EqualNoCase(v.name, name); }),
        values.end());
    return values.size() != before;
  });
}

std::vector<std::string> Key::ValueNames() const {
  std::vector<std::string> names;
  for (const auto& v : ReadValues(dir_)) names.push_back(v.name);
  return names;
}

std::vector<std::string> Key::SubKeyNames() const {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool DeleteKey(const std::string& keyPath) {
  const auto key = Key::Open(keyPath);
  if (!key || key->Directory() == Root()) return false;
  std::error_code ec;
  fs::remove_all(key->Directory(), ec);
  return !ec;
}

}  // namespace platform::registry
