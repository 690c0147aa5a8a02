// The folders-list reader: reads the product's folders-list XML file into folder records
// kept by Reference.
#pragma once

#include <vector>

#include "common/Folder.h"
#include "platform/containers.h"
#include "platform/cstring.h"
#include "platform/types.h"
#include "platform/xmldom.h"

class CDOM_FolderList {
 public:
  // Stores the path; with loadNow, reads the file at once.
  CDOM_FolderList(CString path, BOOL loadNow);
  ~CDOM_FolderList();
  CDOM_FolderList(const CDOM_FolderList&) = delete;
  CDOM_FolderList& operator=(const CDOM_FolderList&) = delete;

  // Reads the file into the map (adding to what is there); success shows in IsLoaded.
  // Nothing at the path: nothing read, nothing logged. A file that is not XML: one
  // error-log record. The calling thread initialises COM.
  void Load();
  // The walk of the reading: handles each element by its name, then its children.
  void processchildnodes(const std::vector<platform::xml::Node>& nodes);

  BOOL IsLoaded() const { return m_IsLoaded; }
  // A copy of the record stored under the key (case-sensitive); a new record when none.
  PX::CFolder GetFolder(const char* reference) const;
  // Every key, in the map's own order (hash buckets, newest first within a bucket).
  std::vector<CString> GetKeys() const;
  // Stores a copy under the record's Reference, replacing one stored there.
  void AddFolder(const PX::CFolder& folder);
  void UpdateFolder(const PX::CFolder& folder);

 private:
  void StoreWorkingFolder();
  void HandleElement(const platform::xml::Node& node, const CString& name, const CString& parentName);

  CMap<CString, LPCSTR, PX::CFolder, const PX::CFolder&> m_Folders;
  BOOL m_IsLoaded = FALSE;
  PX::CFolder m_WorkingFolder;
  CString m_Path;
};
