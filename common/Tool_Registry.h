// Reading one string value of a registry key.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/cstring.h"
#include "platform/types.h"

#ifndef VELTRANE_HKEY_DEFINED
#define VELTRANE_HKEY_DEFINED
// Registry roots keep their Windows values; only the local machine's is backed by the store.
using HKEY = std::uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;
#endif

namespace platform::registry {
class Key;
}

class CTool_Registry {
 public:
  CTool_Registry();
  ~CTool_Registry();
  CTool_Registry(const CTool_Registry&) = delete;
  CTool_Registry& operator=(const CTool_Registry&) = delete;

  // Opens the sub-key of the root; FALSE, with no key open, when it does not exist.
  BOOL Open(HKEY root, const char* subKey);
  // Reads a value of at most 255 characters; FALSE and an empty output for a missing,
  // longer or unreadable value, or when no key is open.
  BOOL ReadString(const char* valueName, CString& value);
  // Closes the key; closing when nothing is open is harmless. Returns 0.
  LONG Close();
  bool IsOpen() const { return key_ != nullptr; }

 private:
  std::unique_ptr<platform::registry::Key> key_;
};
