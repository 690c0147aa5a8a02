// CDOM_FolderList: reading the folders-list file.
#include "common/DOMFolderList.h"

CDOM_FolderList::CDOM_FolderList(CString path, BOOL loadNow) : m_Path(std::move(path)) {
  if (loadNow) Load();
}
CDOM_FolderList::~CDOM_FolderList() = default;
void CDOM_FolderList::Load() {}
void CDOM_FolderList::processchildnodes(const std::vector<platform::xml::Node>&) {}
PX::CFolder CDOM_FolderList::GetFolder(const char* reference) const {
  PX::CFolder folder;
  m_Folders.Lookup(reference, folder);
  return folder;
}
std::vector<CString> CDOM_FolderList::GetKeys() const {
  std::vector<CString> keys;
  m_Folders.ForEach([&](const CString& key, const PX::CFolder&) { keys.push_back(key); });
  return keys;
}
void CDOM_FolderList::AddFolder(const PX::CFolder& folder) { m_Folders.SetAt(folder.GetReference(), folder); }
void CDOM_FolderList::UpdateFolder(const PX::CFolder& folder) { AddFolder(folder); }
void CDOM_FolderList::StoreWorkingFolder() {}
void CDOM_FolderList::HandleElement(const platform::xml::Node&, const CString&, const CString&) {}
