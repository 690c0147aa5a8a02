// CIndexingConfig: reads the service's settings file; every field keeps a usable value
// whatever the file holds.
#include "common/IndexingConfig.h"

#include <exception>
#include <memory>
#include <utility>

#include "common/Folder.h"
#include "common/Tool_FileSystem.h"
#include "platform/xmldom.h"

namespace {

// Only "TRUE", in any letter case, turns a switch on; "1", "yes" or an empty element give FALSE.
BOOL TrueSwitch(const CString& text) { return text.CompareNoCase("TRUE") == 0 ? TRUE : FALSE; }

}  // namespace

// Load must run first, because FoldersListDirectory is derived from the PathFoldersList it reads;
// with no file, or no such element, that directory stays empty.
CIndexingConfig::CIndexingConfig(CString configFilePath) : ConfigFilePath(std::move(configFilePath)) {
  IsLoaded = Load(ConfigFilePath);
  if (!PathFoldersList.IsEmpty()) {
    CTool_FileSystem fileSystem;
    FoldersListDirectory = fileSystem.GetParentFolder(PathFoldersList);
    fileSystem.AddBackslash(FoldersListDirectory);
  }
}

CIndexingConfig::~CIndexingConfig() = default;

BOOL CIndexingConfig::Load(CString path) {
  CTool_FileSystem fileSystem;
  if (!fileSystem.PathExists(path)) return FALSE;
  try {
    platform::xml::Document document;
    // A directory at the path is turned away before any parsing is attempted.
    if (!fileSystem.IsRegularFile(path) || !document.Load(path)) return FALSE;
    const platform::xml::Node root = document.DocumentElement();
    if (!root) return FALSE;
    // The first direct child of the root with the name counts; deeper ones do not.
    auto setting = [&root](const char* name, CString& text) {
      const platform::xml::Node node = root.SelectSingleNode(name);
      if (!node) return false;
      text = node.Text();
      return true;
    };
    CString text;
    if (setting("PathFoldersList", text)) PathFoldersList = text;
    if (setting("PathCatalogues", text)) {
      PathCatalogues = text;
      // In archive mode the value is kept exactly as read, so the comparison with
      // ARCHIVE_CATALOGUES in UsesArchiveCatalogues still matches. Only a directory path gets the
      // trailing separator, which CatalogueDirectoryOf needs when it appends the reference.
      if (!UsesArchiveCatalogues()) fileSystem.AddBackslash(PathCatalogues);
    }
    if (setting("PathLogs", text)) PathLogs = text;
    if (setting("Priority", text)) Priority = ParsePriority(text);
    if (setting("DisableMonitoring", text)) DisableMonitoring = TrueSwitch(text);
    if (setting("IsDebugAction", text)) IsDebugAction = TrueSwitch(text);
  } catch (const std::exception&) {
    // Out of memory on a runaway file: what was read so far stays, the file counts as unread.
    return FALSE;
  }
  return TRUE;
}

BOOL CIndexingConfig::UsesArchiveCatalogues() const {
  // The comparison is exact: "folder_archive_path" in lower case counts as a directory path.
  return PathCatalogues.IsEmpty() || PathCatalogues == ARCHIVE_CATALOGUES ? TRUE : FALSE;
}

CString CIndexingConfig::CatalogueDirectoryOf(const PX::CFolder& folder) const {
  if (!PX::CFolder::IsPlainReference(folder.GetReference())) return CString();
  if (!UsesArchiveCatalogues()) return PathCatalogues + folder.GetReference();
  CString archive = folder.GetArchivePath();
  if (archive.IsEmpty()) return CString();
  // The separator is added only when it is missing, so "A" and "A" plus a trailing separator give
  // the same result.
  if (archive[archive.GetLength() - 1] != PATH_SEPARATOR) archive += PATH_SEPARATOR;
  return archive + "Catalogue_IS" + PATH_SEPARATOR + folder.GetReference();
}

int CIndexingConfig::ParsePriority(const CString& text) {
  if (text == "LOW") return PRIORITY_LOW;
  if (text == "HIGH") return PRIORITY_HIGH;
  return PRIORITY_MEDIUM;
}

BOOL CIndexingConfig::CheckPaths(int* errorKind) const {
  int kind = CONFIG_PATHS_OK;
  BOOL ok = TRUE;
  CTool_FileSystem fileSystem;
  // The folders list is checked first: when it is missing, the catalogues directory is not looked
  // at and the kind is 0, even if both are absent.
  if (!fileSystem.PathExists(PathFoldersList)) {
    kind = CONFIG_FOLDERS_LIST_MISSING;
    ok = FALSE;
  } else if (!UsesArchiveCatalogues() && !fileSystem.IsDirectory(PathCatalogues)) {
    kind = CONFIG_CATALOGUES_PATH_MISSING;
    ok = FALSE;
  }
  // errorKind may be null, in which case only the return value reports the outcome.
  if (errorKind) *errorKind = kind;
  return ok;
}
