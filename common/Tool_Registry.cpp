// CTool_Registry over the registry store: open a key, read one string value.
#include "common/Tool_Registry.h"

#include <string>

#include "platform/registry.h"

namespace {

// The value buffer's size: 255 characters and the terminator.
constexpr size_t kValueBuffer = 256;

// The store holds the local machine's keys at its root; other roots live under their names.
std::string StorePath(HKEY root, const char* subKey) {
  const std::string key = subKey ? subKey : "";
  switch (root) {
    case HKEY_LOCAL_MACHINE: return key;
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER\\" + key;
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT\\" + key;
    case HKEY_USERS: return "HKEY_USERS\\" + key;
    default: return std::string();
  }
}

}  // namespace

CTool_Registry::CTool_Registry() = default;

CTool_Registry::~CTool_Registry() { Close(); }

BOOL CTool_Registry::Open(HKEY root, const char* subKey) {
  Close();
  const std::string path = StorePath(root, subKey);
  if (path.empty() && root != HKEY_LOCAL_MACHINE) return FALSE;
  try {
    std::optional<platform::registry::Key> key = platform::registry::Key::Open(path, false);
    if (!key) return FALSE;
    key_ = std::make_unique<platform::registry::Key>(std::move(*key));
  } catch (const std::exception&) {
    return FALSE;
  }
  return TRUE;
}

BOOL CTool_Registry::ReadString(const char* valueName, CString& value) {
  value.Empty();
  if (!key_) return FALSE;
  std::string data;
  try {
    if (!key_->GetString(valueName ? valueName : "", data)) return FALSE;
  } catch (const std::exception&) {
    return FALSE;
  }
  // The text is what precedes the first NUL; more than the buffer holds is a failed read.
  if (data.size() > kValueBuffer - 1) return FALSE;
  data = data.substr(0, data.find('\0'));
  value = CString(data);
  return TRUE;
}

LONG CTool_Registry::Close() {
  key_.reset();
  return 0;
}
