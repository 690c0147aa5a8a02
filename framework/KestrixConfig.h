// The framework's installation settings: the registry key of this machine (or of
// another one) and the typed parameters of the .PAR files in the parameter directory.
#pragma once

#include <cstdint>

#include "platform/cstring.h"
#include "platform/types.h"

// A registry root. The store holds the local machine's tree only.
using HKEY = std::uintptr_t;

// Holds the installation settings in public fields behind virtual getters and setters, next to
// virtual registry and .PAR parameter access; every public method except the constructors is
// virtual, so a derived class can replace any single accessor or store without touching the rest.
class CKestrixConfig {
 public:
  // These three ids are int while every processorID parameter is short; -1, 1000 and 1001 all lie
  // within short's range of -32768 to 32767, so passing them narrows without changing the value.
  static const int AllProcessors;  // -1: writers and deleters use the plain section
  static const int MainServer;     // 1000
  static const int BackupServer;   // 1001
  // Has the same numeric value as the Win32 predefined HKEY_LOCAL_MACHINE; being constexpr it
  // needs no out-of-class definition, unlike the three static const ids above.
  static constexpr HKEY LocalMachine = 0x80000002u;

  CKestrixConfig();
  CKestrixConfig(CString rootDir, CString systemName, CString configName);
  // Virtual, so deleting a derived configuration through a CKestrixConfig pointer also runs the
  // derived destructor.
  virtual ~CKestrixConfig();

  // The setters are virtual while the fields they change are public, so code that assigns a field
  // directly bypasses any override of its setter; keep both routes in mind when adding checks
  // here.
  virtual void SetRootDir(CString dir);
  virtual void SetParDir(CString dir);
  virtual void SetUIDsDir(CString dir);
  virtual void SetSystemName(CString name);
  virtual void SetConfigName(CString name);
  virtual void SetMachineName(CString name);
  virtual void SetProcessorID(short id);
  virtual void SetCustomersSystemsDir(CString dir);
  virtual void SetMainServerName(CString name);
  virtual void SetBinServerDir(CString dir);
  virtual void SetBinClientsDir(CString dir);
  virtual void SetCurrentConfigDir(CString dir);

  // The three registry methods take machine, firm and product on every call; FirmName and
  // ProductName have no setter or getter, so only direct field access reads or writes them.
  virtual int InitFromRegistry(CString machine, CString firm, CString product);
  virtual int SaveInRegistry(CString machine, CString firm, CString product);
  virtual int RemoveRegistryEntries(CString machine, CString firm, CString product);

  virtual short GetProcessorID();
  virtual CString GetRootDir();
  virtual CString GetParDir();
  virtual CString GetUIDsDir();
  virtual CString GetCustomersSystemsDir();
  virtual CString GetSystemName();
  virtual CString GetConfigName();
  virtual CString GetMachineName();
  virtual CString GetMainServerName();
  virtual CString GetBinServerDir();
  virtual CString GetBinClientsDir();
  virtual CString GetCurrentConfigDir();

  // Each registry helper addresses a value by root, subKey path and value name; the readers take a
  // caller-supplied default of the same type as their result, numbers as unsigned long and text as
  // CString.
  virtual unsigned long GetRegistryDWORD(HKEY root, const char* subKey, const char* value, unsigned long defaultValue);
  virtual CString GetRegistryString(HKEY root, const char* subKey, const char* value, CString defaultValue);
  virtual int SetRegistryDWORD(HKEY root, const char* subKey, const char* value, unsigned long data);
  virtual int SetRegistryString(HKEY root, const char* subKey, const char* value, CString data);
  // Removes a single named value; DeleteRegistryKey below takes no value name and addresses the
  // whole subKey.
  virtual int DeleteRegistryValue(HKEY root, const char* subKey, const char* value);
  virtual int DeleteRegistryKey(HKEY root, const char* subKey);

  // Parameter files: ParDir + file + ".PAR"; the form without processor id uses ProcessorID.
  virtual CString GetParameterString(CString file, CString section, CString key, CString defaultValue);
  // Each typed reader and writer comes in two forms that differ only by the leading processorID,
  // so a change to one form's conversion must be matched in the other.
  virtual CString GetParameterString(short processorID, CString file, CString section, CString key,
                                     CString defaultValue);
  virtual CString GetParameterFormattedString(CString file, CString section, CString key, CString defaultValue);
  virtual CString GetParameterFormattedString(short processorID, CString file, CString section, CString key,
                                              CString defaultValue);
  virtual CString GetParameterDir(CString file, CString section, CString key, CString defaultValue);
  virtual CString GetParameterDir(short processorID, CString file, CString section, CString key, CString defaultValue);
  virtual int GetParameterInt(CString file, CString section, CString key, int defaultValue);
  virtual int GetParameterInt(short processorID, CString file, CString section, CString key, int defaultValue);
  // Returns int, while the processor-id form below returns short, so the same key read through the
  // two forms yields results of different types.
  virtual int GetParameterShort(CString file, CString section, CString key, short defaultValue);
  virtual short GetParameterShort(short processorID, CString file, CString section, CString key, short defaultValue);
  virtual long GetParameterLong(CString file, CString section, CString key, long defaultValue);
  virtual long GetParameterLong(short processorID, CString file, CString section, CString key, long defaultValue);
  virtual unsigned int GetParameterUint(CString file, CString section, CString key, unsigned int defaultValue);
  virtual unsigned int GetParameterUint(short processorID, CString file, CString section, CString key,
                                        unsigned int defaultValue);
  virtual unsigned char GetParameterByte(CString file, CString section, CString key, unsigned char defaultValue);
  virtual unsigned char GetParameterByte(short processorID, CString file, CString section, CString key,
                                         unsigned char defaultValue);
  virtual int GetParameterBool(CString file, CString section, CString key, int defaultValue);
  virtual int GetParameterBool(short processorID, CString file, CString section, CString key, int defaultValue);

  // Every writer pairs with a reader of the same type above; the Formatted and Dir writers take a
  // CString value like the plain string writer.
  virtual int WriteParameterString(CString file, CString section, CString key, CString value);
  virtual int WriteParameterString(short processorID, CString file, CString section, CString key, CString value);
  virtual int WriteParameterFormattedString(CString file, CString section, CString key, CString value);
  virtual int WriteParameterFormattedString(short processorID, CString file, CString section, CString key,
                                            CString value);
  virtual int WriteParameterDir(CString file, CString section, CString key, CString value);
  virtual int WriteParameterDir(short processorID, CString file, CString section, CString key, CString value);
  virtual int WriteParameterInt(CString file, CString section, CString key, int value);
  virtual int WriteParameterInt(short processorID, CString file, CString section, CString key, int value);
  virtual int WriteParameterShort(CString file, CString section, CString key, short value);
  virtual int WriteParameterShort(short processorID, CString file, CString section, CString key, short value);
  virtual int WriteParameterLong(CString file, CString section, CString key, long value);
  virtual int WriteParameterLong(short processorID, CString file, CString section, CString key, long value);
  virtual int WriteParameterUint(CString file, CString section, CString key, unsigned int value);
  virtual int WriteParameterUint(short processorID, CString file, CString section, CString key, unsigned int value);
  virtual int WriteParameterByte(CString file, CString section, CString key, unsigned char value);
  virtual int WriteParameterByte(short processorID, CString file, CString section, CString key, unsigned char value);
  virtual int WriteParameterBool(CString file, CString section, CString key, int value);
  virtual int WriteParameterBool(short processorID, CString file, CString section, CString key, int value);
  // DeleteParameter removes one key and DeleteParameterSection a whole section; neither takes a
  // default or a value.
  virtual int DeleteParameter(CString file, CString section, CString key);
  virtual int DeleteParameter(short processorID, CString file, CString section, CString key);
  virtual int DeleteParameterSection(CString file, CString section);
  virtual int DeleteParameterSection(short processorID, CString file, CString section);

  // These are public data, reachable both through the accessors above and by direct assignment, so
  // no rule a setter enforces can be relied on when reading them.
  CString RootDir;
  CString CustomersSystemsDir;
  CString ParDir;
  CString UIDsDir;
  CString SystemName;
  CString ConfigName;
  // The only field with an in-class initializer; it starts at 0 unless a constructor assigns it,
  // and the overloads without a processor id read it.
  short ProcessorID = 0;
  CString MachineName;
  CString MainServerName;
  CString BinServerDir;
  CString BinClientsDir;
  CString CurrentConfigDir;
  CString FirmName;
  CString ProductName;

 private:
  // Private and const, so building a parameter-file name leaves every setting unchanged.
  CString ParFile(const CString& file) const;
  // Private, so callers reach it only through the public member functions of this class.
  int WriteValue(short processorID, const CString& file, const CString& section, const char* key, const char* value);
};
