// The registry: a file-backed store of keys and values.
//
// Each key is a directory under the store's root (key paths use '\' or '/' between
// names, matched without regard to letter case, as Windows does); its values live in
// one small text file in that directory. The root is $VELTRANE_REGISTRY_ROOT when
// set, else /var/lib/veltrane/registry. The store is readable and writable by its
// owner only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::registry {

std::filesystem::path Root();

// A machine name other than this host (or "", ".", "localhost") cannot be reached.
bool CanConnect(const std::string& machineName);

class Key {
 public:
  // Opens an existing key; with create, makes it and its parents.
  static std::optional<Key> Open(const std::string& keyPath, bool create = false);

  bool GetString(const std::string& name, std::string& value) const;
  bool GetDword(const std::string& name, DWORD& value) const;
  bool SetString(const std::string& name, const std::string& value);
  bool SetDword(const std::string& name, DWORD value);
  bool DeleteValue(const std::string& name);
  std::vector<std::string> ValueNames() const;
  std::vector<std::string> SubKeyNames() const;
  const std::filesystem::path& Directory() const { return dir_; }

 private:
  explicit Key(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

// Deletes a key with its sub-keys.
bool DeleteKey(const std::string& keyPath);

}  // namespace platform::registry
