// The framework's installation settings: registry layout and .PAR parameter files.
#include "framework/KestrixConfig.h"

#include <strings.h>
#include <unistd.h>

#include <cstdio>

#include "platform/inifile.h"
#include "platform/registry.h"

// Passing this ID to the write functions writes to the plain section instead of a "section#id"
// one.
const int CKestrixConfig::AllProcessors = -1;
const int CKestrixConfig::MainServer = 1000;
const int CKestrixConfig::BackupServer = 1001;

namespace {

// Default given to the ini reader so that a missing key can be told apart from one whose value is
// empty or equals the caller's default.
const char kNotFound[] = "###Dunmere###Kestrix###NOT_FOUND###";
// Returned by GetRegistryString when the machine cannot be reached; InitFromRegistry looks for it
// in MainServerName to report failure.
const char kNoRemoteRegistry[] = "**** cannot connect to remote registry ****";
// Parameter values longer than this many characters are cut.
constexpr int kValueLimit = 4095;

// An empty directory becomes the root separator alone.
CString WithSeparator(CString dir) {
  if (dir.IsEmpty() || dir[dir.GetLength() - 1] != PATH_SEPARATOR) dir += PATH_SEPARATOR;
  return dir;
}

// Section "Scan" with processor 2 gives "Scan#2".
CString SectionFor(const CString& section, short processorID) {
  CString s;
  s.Format("%s#%d", section.GetString(), static_cast<int>(processorID));
  return s;
}

// The machine name without its leading backslashes, as the store's connect test takes it.
std::string BareMachine(const CString& machine) {
  // "\\\\srv" becomes "srv".
  std::string m = machine.GetString();
  while (!m.empty() && m[0] == '\\') m.erase(0, 1);
  return m;
}

std::optional<platform::registry::Key> OpenKey(HKEY root, const char* subKey, bool create) {
  // Only the local machine's root is backed by the store; any other root, or no sub-key, opens
  // nothing. With create set, a missing key is created.
  if (root != CKestrixConfig::LocalMachine || subKey == nullptr) return std::nullopt;
  return platform::registry::Key::Open(subKey, create);
}

}  // namespace

CKestrixConfig::CKestrixConfig() = default;

// For example, root "/opt/k", system "S" and config "C" give CustomersSystemsDir "/opt/k/S/C/" and
// ParDir "/opt/k/S/C/Par/". MachineName and CurrentConfigDir are not set here.
CKestrixConfig::CKestrixConfig(CString rootDir, CString systemName, CString configName) {
  RootDir = WithSeparator(rootDir);
  SystemName = systemName;
  ConfigName = configName;
  BinServerDir = RootDir + "/Bin/Server/";
  BinClientsDir = RootDir + "/Bin/Clients/";
  CustomersSystemsDir = RootDir;
  if (!SystemName.IsEmpty()) CustomersSystemsDir += SystemName + "/";
  if (!ConfigName.IsEmpty()) CustomersSystemsDir += ConfigName + "/";
  ParDir = CustomersSystemsDir + "Par/";
  UIDsDir = CustomersSystemsDir + "UIDs/";
}

CKestrixConfig::~CKestrixConfig() = default;

void CKestrixConfig::SetRootDir(CString dir) { RootDir = WithSeparator(dir); }
void CKestrixConfig::SetParDir(CString dir) { ParDir = WithSeparator(dir); }
void CKestrixConfig::SetUIDsDir(CString dir) { UIDsDir = WithSeparator(dir); }
void CKestrixConfig::SetSystemName(CString name) { SystemName = name; }
void CKestrixConfig::SetConfigName(CString name) { ConfigName = name; }
void CKestrixConfig::SetMachineName(CString name) { MachineName = name; }
void CKestrixConfig::SetProcessorID(short id) { ProcessorID = id; }
// Unlike the other directory setters, this one stores the value as given, without adding a
// separator.
void CKestrixConfig::SetCustomersSystemsDir(CString dir) { CustomersSystemsDir = dir; }
void CKestrixConfig::SetMainServerName(CString name) { MainServerName = name; }
void CKestrixConfig::SetBinServerDir(CString dir) { BinServerDir = WithSeparator(dir); }
void CKestrixConfig::SetBinClientsDir(CString dir) { BinClientsDir = WithSeparator(dir); }
void CKestrixConfig::SetCurrentConfigDir(CString dir) { CurrentConfigDir = WithSeparator(dir); }

short CKestrixConfig::GetProcessorID() { return ProcessorID; }
CString CKestrixConfig::GetRootDir() { return RootDir; }
CString CKestrixConfig::GetParDir() { return ParDir; }
CString CKestrixConfig::GetUIDsDir() { return UIDsDir; }
CString CKestrixConfig::GetCustomersSystemsDir() { return CustomersSystemsDir; }
CString CKestrixConfig::GetSystemName() { return SystemName; }
CString CKestrixConfig::GetConfigName() { return ConfigName; }
CString CKestrixConfig::GetMachineName() { return MachineName; }
CString CKestrixConfig::GetMainServerName() { return MainServerName; }
CString CKestrixConfig::GetBinServerDir() { return BinServerDir; }
CString CKestrixConfig::GetBinClientsDir() { return BinClientsDir; }
CString CKestrixConfig::GetCurrentConfigDir() { return CurrentConfigDir; }

int CKestrixConfig::InitFromRegistry(CString machine, CString firm, CString product) {
  // Fails without changing anything when neither the arguments nor earlier calls supplied a firm
  // and a product.
  if ((firm.IsEmpty() && FirmName.IsEmpty()) || (product.IsEmpty() && ProductName.IsEmpty())) return FALSE;
  char host[256] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated. A machine name
  // equal to this host's name, ignoring case, is treated as the local machine.
  if (::gethostname(host, sizeof host - 1) == 0 && strcasecmp(host, machine.GetString()) == 0) machine.Empty();
  if (!machine.IsEmpty() && machine.Left(2) != "\\\\") machine = "\\\\" + machine;
  MachineName = machine;
  if (!firm.IsEmpty()) FirmName = firm;
  if (!product.IsEmpty()) ProductName = product;
  CString key = "Software\\" + FirmName + "\\" + ProductName;

  // Only the low 16 bits are kept, so a stored 65535 reads back as -1.
  ProcessorID = static_cast<short>(GetRegistryDWORD(LocalMachine, key, "ProcessorID", 0) & 0xFFFF);
  MainServerName = GetRegistryString(LocalMachine, key, "MainServerName", "");
  // When the machine cannot be reached, each string read returns the unreachable-registry text and
  // each DWORD read returns 0, so the directories are built from that text.
  RootDir = WithSeparator(GetRegistryString(LocalMachine, key, ProductName + "RootDir", ""));
  SystemName = GetRegistryString(LocalMachine, key, "SystemName", "");
  ConfigName = GetRegistryString(LocalMachine, key, "ConfigName", "");
  CustomersSystemsDir = WithSeparator(GetRegistryString(LocalMachine, key, "CustomersSystemsDir", ""));

  // For one particular system name the configuration directory is the customers' directory itself.
  // Otherwise the system and configuration names are appended: "/c/" with "S" and "C" gives
  // "/c/S/C/".
  CurrentConfigDir = CustomersSystemsDir;
  if (SystemName != "Vantrel Configuration") {
    if (!SystemName.IsEmpty()) CurrentConfigDir += SystemName + "/";
    if (!ConfigName.IsEmpty()) CurrentConfigDir += ConfigName + "/";
  }
  ParDir = CurrentConfigDir + "Par/";
  UIDsDir = CurrentConfigDir + "UIDs/";
  // When the value is absent, it falls back to RootDir + "Bin/Server/", built from the RootDir
  // just read.
  BinServerDir =
      WithSeparator(GetRegistryString(LocalMachine, key, ProductName + "BinServerDir", RootDir + "Bin/Server/"));
  BinClientsDir =
      WithSeparator(GetRegistryString(LocalMachine, key, ProductName + "BinClientsDir", RootDir + "Bin/Clients/"));
  return MainServerName == kNoRemoteRegistry ? FALSE : TRUE;
}

int CKestrixConfig::SaveInRegistry(CString machine, CString firm, CString product) {
  if (!firm.IsEmpty()) FirmName = firm;
  if (!product.IsEmpty()) ProductName = product;
  // Taken as given, with no host-name comparison and no backslash prefix, unlike InitFromRegistry.
  MachineName = machine;
  CString key = "Software\\" + FirmName + "\\" + ProductName;
  // The writes stop at the first one that fails, and the earlier ones stay in the store.
  // ProcessorID is stored as unsigned short, so -1 is written as 65535. The Par, UIDs and current
  // configuration directories are not stored; InitFromRegistry derives them.
  return SetRegistryDWORD(LocalMachine, key, "ProcessorID", static_cast<unsigned short>(ProcessorID)) &&
         SetRegistryString(LocalMachine, key, "MainServerName", MainServerName) &&
         SetRegistryString(LocalMachine, key, ProductName + "RootDir", RootDir) &&
         SetRegistryString(LocalMachine, key, ProductName + "BinServerDir", BinServerDir) &&
         SetRegistryString(LocalMachine, key, ProductName + "BinClientsDir", BinClientsDir) &&
         SetRegistryString(LocalMachine, key, "SystemName", SystemName) &&
         SetRegistryString(LocalMachine, key, "ConfigName", ConfigName) &&
         SetRegistryString(LocalMachine, key, "CustomersSystemsDir", CustomersSystemsDir);
}

int CKestrixConfig::RemoveRegistryEntries(CString /*machine*/, CString firm, CString product) {
  if (!firm.IsEmpty()) FirmName = firm;
  if (!product.IsEmpty()) ProductName = product;
  // The machine argument is ignored, and the whole product key is removed.
  return DeleteRegistryKey(LocalMachine, "Software\\" + FirmName + "\\" + ProductName);
}

unsigned long CKestrixConfig::GetRegistryDWORD(HKEY root, const char* subKey, const char* value,
                                               unsigned long defaultValue) {
  // The machine name only decides whether to go on; the key itself is read from the local store.
  // An unreachable machine gives 0, not defaultValue.
  if (!MachineName.IsEmpty() && !platform::registry::CanConnect(BareMachine(MachineName))) return 0;
  auto key = OpenKey(root, subKey, false);
  DWORD data = 0;
  if (key && value && key->GetDword(value, data)) return data;
  return defaultValue;
}

CString CKestrixConfig::GetRegistryString(HKEY root, const char* subKey, const char* value, CString defaultValue) {
  if (!MachineName.IsEmpty() && !platform::registry::CanConnect(BareMachine(MachineName))) return kNoRemoteRegistry;
  auto key = OpenKey(root, subKey, false);
  std::string data;
  // The value is cut at its first NUL byte.
  if (key && value && key->GetString(value, data)) return data.c_str();
  return defaultValue;
}

int CKestrixConfig::SetRegistryDWORD(HKEY root, const char* subKey, const char* value, unsigned long data) {
  if (!MachineName.IsEmpty() && !platform::registry::CanConnect(BareMachine(MachineName))) return FALSE;
  // The key is opened with create, so writing to a missing key creates it.
  auto key = OpenKey(root, subKey, true);
  return key && value && key->SetDword(value, static_cast<DWORD>(data)) ? TRUE : FALSE;
}

int CKestrixConfig::SetRegistryString(HKEY root, const char* subKey, const char* value, CString data) {
  if (!MachineName.IsEmpty() && !platform::registry::CanConnect(BareMachine(MachineName))) return FALSE;
  auto key = OpenKey(root, subKey, true);
  return key && value && key->SetString(value, data.GetString()) ? TRUE : FALSE;
}

int CKestrixConfig::DeleteRegistryValue(HKEY root, const char* subKey, const char* value) {
  if (!MachineName.IsEmpty() && !platform::registry::CanConnect(BareMachine(MachineName))) return FALSE;
  // Opened without create, so a missing key makes the deletion return FALSE.
  auto key = OpenKey(root, subKey, false);
  return key && value && key->DeleteValue(value) ? TRUE : FALSE;
}

int CKestrixConfig::DeleteRegistryKey(HKEY root, const char* subKey) {
  if (!MachineName.IsEmpty() && !platform::registry::CanConnect(BareMachine(MachineName))) return FALSE;
  if (root != LocalMachine || subKey == nullptr) return FALSE;
  return platform::registry::DeleteKey(subKey) ? TRUE : FALSE;
}

// ---- Parameter files --------------------------------------------------------------

CString CKestrixConfig::ParFile(const CString& file) const { return ParDir + file + ".PAR"; }

CString CKestrixConfig::GetParameterString(CString file, CString section, CString key, CString defaultValue) {
  // Uses the processor ID currently held by this object.
  return GetParameterString(ProcessorID, file, section, key, defaultValue);
}

CString CKestrixConfig::GetParameterString(short processorID, CString file, CString section, CString key,
                                           CString defaultValue) {
  CString path = ParFile(file);
  // The processor's own section is tried first, then the plain section with the caller's default.
  // With processor 2, the key is looked up in "Scan#2" before "Scan".
  CString value = platform::ini::GetString(SectionFor(section, processorID), key, kNotFound, path);
  if (value == kNotFound) value = platform::ini::GetString(section, key, defaultValue, path);
  if (value.GetLength() > kValueLimit) value = value.Left(kValueLimit);
  return value;
}

CString CKestrixConfig::GetParameterFormattedString(CString file, CString section, CString key, CString defaultValue) {
  return GetParameterFormattedString(ProcessorID, file, section, key, defaultValue);
}

CString CKestrixConfig::GetParameterFormattedString(short processorID, CString file, CString section, CString key,
                                                    CString defaultValue) {
  std::string text = GetParameterString(processorID, file, section, key, defaultValue).GetString();
  // Each "\x" and two hexadecimal digits become that byte; the scan restarts from
  // the beginning, so a decoded backslash followed by "x" opens a new escape.
  for (size_t pos; (pos = text.find("\\x")) != std::string::npos;) {
    // "A\\x41B" becomes "AAB". Non-hexadecimal digits give code 0, a NUL byte. An escape with
    // fewer than two characters after it replaces everything to the end: "ab\\x4" becomes "ab"
    // followed by byte 4.
    std::string digits = text.substr(pos + 2, 2);
    unsigned int code = 0;
    if (std::sscanf(digits.c_str(), "%02X", &code) != 1) code = 0;
    size_t length = digits.size() == 2 ? 4 : std::string::npos;
    text.replace(pos, length, 1, static_cast<char>(code));
  }
  // The conversion stops at the first NUL byte, so a decoded \x00 ends the text there.
  return text.c_str();
}

CString CKestrixConfig::GetParameterDir(CString file, CString section, CString key, CString defaultValue) {
  return GetParameterDir(ProcessorID, file, section, key, defaultValue);
}

CString CKestrixConfig::GetParameterDir(short processorID, CString file, CString section, CString key,
                                        CString defaultValue) {
  CString dir = GetParameterString(processorID, file, section, key, defaultValue);
  // An empty value means the current directory, "./".
  if (dir.IsEmpty()) dir = "./";
  return WithSeparator(dir);
}

namespace {
// The typed readers: the caller's default when the key is in neither section.
template <typename T>
T ParseOr(const CString& text, const char* format, T defaultValue) {
  // Only a missing key gives the caller's default. Text that is present but does not start with a
  // number gives 0: "abc" gives 0, while "12abc" gives 12.
  if (text == kNotFound) return defaultValue;
  T value{};
  if (std::sscanf(text.GetString(), format, &value) != 1) return T{};
  return value;
}
}  // namespace

int CKestrixConfig::GetParameterInt(CString file, CString section, CString key, int defaultValue) {
  return GetParameterInt(ProcessorID, file, section, key, defaultValue);
}
int CKestrixConfig::GetParameterInt(short processorID, CString file, CString section, CString key, int defaultValue) {
  // The sentinel is passed as the string default so that ParseOr can tell a missing key from a
  // present one.
  return ParseOr<int>(GetParameterString(processorID, file, section, key, kNotFound), "%d", defaultValue);
}
// Declared as returning int; the value comes from the short overload below.
int CKestrixConfig::GetParameterShort(CString file, CString section, CString key, short defaultValue) {
  return GetParameterShort(ProcessorID, file, section, key, defaultValue);
}
short CKestrixConfig::GetParameterShort(short processorID, CString file, CString section, CString key,
                                        short defaultValue) {
  CString text = GetParameterString(processorID, file, section, key, kNotFound);
  // Cut to 16 bits: "70000" gives 4464.
  return static_cast<short>(ParseOr<int>(text, "%d", defaultValue) & 0xFFFF);
}
long CKestrixConfig::GetParameterLong(CString file, CString section, CString key, long defaultValue) {
  return GetParameterLong(ProcessorID, file, section, key, defaultValue);
}
long CKestrixConfig::GetParameterLong(short processorID, CString file, CString section, CString key,
                                      long defaultValue) {
  return ParseOr<long>(GetParameterString(processorID, file, section, key, kNotFound), "%ld", defaultValue);
}
unsigned int CKestrixConfig::GetParameterUint(CString file, CString section, CString key, unsigned int defaultValue) {
  return GetParameterUint(ProcessorID, file, section, key, defaultValue);
}
unsigned int CKestrixConfig::GetParameterUint(short processorID, CString file, CString section, CString key,
                                              unsigned int defaultValue) {
  return ParseOr<unsigned int>(GetParameterString(processorID, file, section, key, kNotFound), "%u", defaultValue);
}
unsigned char CKestrixConfig::GetParameterByte(CString file, CString section, CString key, unsigned char defaultValue) {
  return GetParameterByte(ProcessorID, file, section, key, defaultValue);
}
unsigned char CKestrixConfig::GetParameterByte(short processorID, CString file, CString section, CString key,
                                               unsigned char defaultValue) {
  CString text = GetParameterString(processorID, file, section, key, kNotFound);
  // Cut to 8 bits: "300" gives 44.
  return static_cast<unsigned char>(ParseOr<int>(text, "%d", defaultValue) & 0xFF);
}
int CKestrixConfig::GetParameterBool(CString file, CString section, CString key, int defaultValue) {
  return GetParameterBool(ProcessorID, file, section, key, defaultValue);
}
int CKestrixConfig::GetParameterBool(short processorID, CString file, CString section, CString key, int defaultValue) {
  // The default goes in as YES or NO text. Only YES or TRUE, in any case, count as true; "1" reads
  // as FALSE.
  CString text = GetParameterString(processorID, file, section, key, defaultValue ? "YES" : "NO");
  text.MakeUpper();
  return (text == "YES" || text == "TRUE") ? TRUE : FALSE;
}

int CKestrixConfig::WriteValue(short processorID, const CString& file, const CString& section, const char* key,
                               const char* value) {
  // Every ID other than AllProcessors, including this object's own, writes to "section#id". A
  // write meant for the plain section therefore needs AllProcessors.
  CString name = processorID == AllProcessors ? section : SectionFor(section, processorID);
  // The profile functions cache nothing here, so there is no cache to flush.
  return platform::ini::WriteString(name, key, value, ParFile(file)) ? TRUE : FALSE;
}

int CKestrixConfig::WriteParameterString(CString file, CString section, CString key, CString value) {
  return WriteParameterString(ProcessorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterString(short processorID, CString file, CString section, CString key, CString value) {
  return WriteValue(processorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterFormattedString(CString file, CString section, CString key, CString value) {
  return WriteParameterFormattedString(ProcessorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterFormattedString(short processorID, CString file, CString section, CString key,
                                                  CString value) {
  // Stored exactly as given, with no \x encoding, so escapes must already be in the value.
  return WriteValue(processorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterDir(CString file, CString section, CString key, CString value) {
  return WriteParameterDir(ProcessorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterDir(short processorID, CString file, CString section, CString key, CString value) {
  // The directory is stored with a trailing separator.
  return WriteValue(processorID, file, section, key, WithSeparator(value));
}
int CKestrixConfig::WriteParameterInt(CString file, CString section, CString key, int value) {
  return WriteParameterInt(ProcessorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterInt(short processorID, CString file, CString section, CString key, int value) {
  CString text;
  text.Format("%d", value);
  return WriteValue(processorID, file, section, key, text);
}
int CKestrixConfig::WriteParameterShort(CString file, CString section, CString key, short value) {
  return WriteParameterShort(ProcessorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterShort(short processorID, CString file, CString section, CString key, short value) {
  CString text;
  text.Format("%d", static_cast<int>(value));
  return WriteValue(processorID, file, section, key, text);
}
int CKestrixConfig::WriteParameterLong(CString file, CString section, CString key, long value) {
  return WriteParameterLong(ProcessorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterLong(short processorID, CString file, CString section, CString key, long value) {
  CString text;
  text.Format("%ld", value);
  return WriteValue(processorID, file, section, key, text);
}
int CKestrixConfig::WriteParameterUint(CString file, CString section, CString key, unsigned int value) {
  return WriteParameterUint(ProcessorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterUint(short processorID, CString file, CString section, CString key,
                                       unsigned int value) {
  CString text;
  text.Format("%u", value);
  return WriteValue(processorID, file, section, key, text);
}
int CKestrixConfig::WriteParameterByte(CString file, CString section, CString key, unsigned char value) {
  return WriteParameterByte(ProcessorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterByte(short processorID, CString file, CString section, CString key,
                                       unsigned char value) {
  CString text;
  text.Format("%d", static_cast<int>(value));
  return WriteValue(processorID, file, section, key, text);
}
int CKestrixConfig::WriteParameterBool(CString file, CString section, CString key, int value) {
  return WriteParameterBool(ProcessorID, file, section, key, value);
}
int CKestrixConfig::WriteParameterBool(short processorID, CString file, CString section, CString key, int value) {
  // The text written is "Yes" or "No", which GetParameterBool reads back regardless of case.
  return WriteValue(processorID, file, section, key, value ? "Yes" : "No");
}
int CKestrixConfig::DeleteParameter(CString file, CString section, CString key) {
  return DeleteParameter(ProcessorID, file, section, key);
}
int CKestrixConfig::DeleteParameter(short processorID, CString file, CString section, CString key) {
  // Passes a null value to remove the key. Removing it from "section#id" lets later reads fall
  // back to the plain section's value.
  return WriteValue(processorID, file, section, key, nullptr);
}
int CKestrixConfig::DeleteParameterSection(CString file, CString section) {
  return DeleteParameterSection(ProcessorID, file, section);
}
int CKestrixConfig::DeleteParameterSection(short processorID, CString file, CString section) {
  // Passes a null key and value to remove the whole section.
  return WriteValue(processorID, file, section, nullptr, nullptr);
}
