// CTool_Registry over the registry store.
#include "common/Tool_Registry.h"

#include "platform/registry.h"

CTool_Registry::CTool_Registry() = default;
CTool_Registry::~CTool_Registry() { Close(); }
BOOL CTool_Registry::Open(HKEY, const char*) { return FALSE; }
BOOL CTool_Registry::ReadString(const char*, CString& value) { value.Empty(); return FALSE; }
LONG CTool_Registry::Close() { key_.reset(); return 0; }
