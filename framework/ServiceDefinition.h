// Service (module) and processor definitions of a system, and the lists that read,
// merge and write whole ".cfg" definition files.
#pragma once

#include <climits>
#include <memory>
#include <vector>

#include "platform/cstring.h"
#include "platform/types.h"

class CServiceDefinition {
 public:
  CServiceDefinition();
  explicit CServiceDefinition(CServiceDefinition* other);
  CServiceDefinition(const CServiceDefinition& other);
  CServiceDefinition& operator=(const CServiceDefinition& other);
  virtual ~CServiceDefinition();

  // Equal module ids; nothing else is compared.
  int operator==(const CServiceDefinition& other) const { return ModuleID == other.ModuleID; }

  // TRUE when the entry names its internal name and service program.
  int Read(CString filePath, CString section);
  int Write(CString filePath);
  int MayRunOnProcessor(int processorID);
  void AddToTargetProcessors(int processorID);

  CString SectionName;
  CString ModuleName;
  CString InternalName;
  CString ServiceProgram;
  CString SetupProgram;
  CString InstallProgram;
  CString Dependencies;
  CString TargetProcessors;
  int LoadOrder = 0;
  BOOL AutoStartAtBoot = TRUE;
  int ModuleID = -1;
};

class CProcessorDefinition {
 public:
  static constexpr int NoID = INT_MIN;

  CProcessorDefinition();
  explicit CProcessorDefinition(CProcessorDefinition* other);
  CProcessorDefinition(const CProcessorDefinition& other);
  CProcessorDefinition& operator=(const CProcessorDefinition& other);
  virtual ~CProcessorDefinition();

  // TRUE when the entry has an id and a machine name.
  int Read(CString filePath, CString section);
  // Stores the password scrambled only.
  int Write(CString filePath);
  static CString EncodePassword(CString plain);
  static CString DecodePassword(CString stored);

  int ID = NoID;
  CString SectionName;
  CString Description;
  CString MachineName;
  CString UserName;
  CString Password;  // plain in memory; never logged or shown
  CString PylornBinServerDir;
};

// An owning list of entries; empty pointers are allowed and skipped.
template <typename T>
class CDefinitionsArray {
 public:
  CDefinitionsArray() = default;
  virtual ~CDefinitionsArray() = default;
  CDefinitionsArray(const CDefinitionsArray&) = delete;
  CDefinitionsArray& operator=(const CDefinitionsArray&) = delete;

  int GetSize() const { return static_cast<int>(m_entries.size()); }
  // Throws std::invalid_argument for an index outside the list.
  T* GetAt(int index) const;
  // Takes ownership; returns the new entry's index.
  int Add(T* entry);
  void RemoveAt(int index, int count = 1);
  void RemoveAll() { m_entries.clear(); }

 protected:
  std::vector<std::unique_ptr<T>> m_entries;
};

class CServiceDefinitionsArray : public CDefinitionsArray<CServiceDefinition> {
 public:
  int ReadDefinitionFile(CString filePath);
  int MergeDefinitionFile(CString filePath);
  int WriteDefinitionFile(CString filePath);
  int Find(CServiceDefinition* entry) const;
  void SortByLoadOrder();
};

class CProcessorDefinitionsArray : public CDefinitionsArray<CProcessorDefinition> {
 public:
  int ReadDefinitionFile(CString filePath);
  int MergeDefinitionFile(CString filePath);
  int WriteDefinitionFile(CString filePath);
  CProcessorDefinition* Find(CString machineName) const;
  int GetIndex(CProcessorDefinition* entry) const;
  // Drops the entries whose machine the master lacks and adds copies of the master's
  // entries this list lacks.
  void SynchronizeWithMaster(CProcessorDefinitionsArray* master);
};
