// The service configuration: the in-memory record of the service's XML settings file.
//
// Constructing a record reads the file. A missing or unreadable file leaves every
// setting at its default. The writing side lives with its only user, the applet.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

namespace PX {
class CFolder;
}

// Priority values.
enum { PRIORITY_LOW = 0, PRIORITY_MEDIUM = 1, PRIORITY_HIGH = 2 };

// CheckPaths error kinds.
enum { CONFIG_PATHS_OK = -1, CONFIG_FOLDERS_LIST_MISSING = 0, CONFIG_CATALOGUES_PATH_MISSING = 1 };

class CIndexingConfig {
 public:
  static constexpr const char* FILE_NAME = "VeltraneConfig.xml";
  static constexpr const char* ROOT_ELEMENT = "PXIndexingConfig";
  // PathCatalogues value (also an empty one) that puts catalogues under each archive directory.
  static constexpr const char* ARCHIVE_CATALOGUES = "FOLDER_ARCHIVE_PATH";

  explicit CIndexingConfig(CString configFilePath);
  ~CIndexingConfig();

  // Reads the file into the fields; FALSE, with the fields untouched, when nothing
  // is at the path, it is not well-formed XML or has no root element.
  BOOL Load(CString path);
  // Catalogues lie under each folder's archive directory.
  BOOL UsesArchiveCatalogues() const;
  // A folder's catalogue directory: "Catalogue_IS/" + reference under its archive
  // directory, or the catalogues path + reference. "" when the folder has none: no
  // archive directory in archive mode, or a reference that is no plain name.
  CString CatalogueDirectoryOf(const PX::CFolder& folder) const;
  // "LOW" 0, "MEDIUM" 1, "HIGH" 2 (exact case); anything else 1.
  static int ParsePriority(const CString& text);
  // The folders-list file exists (else kind 0) and, unless in archive mode, the
  // catalogues directory exists (else kind 1); kind -1 when both hold.
  BOOL CheckPaths(int* errorKind) const;

  // Writing side, defined by the applet's build.
  void Write(CString path);
  void Save();
  static CString PriorityToText(int priority);
  void SetArchiveCatalogues();

  BOOL GetDisableMonitoring() const { return DisableMonitoring; }
  CString GetFoldersListDirectory() const { return FoldersListDirectory; }

  CString PathFoldersList;
  CString PathCatalogues;
  CString PathLogs;
  CString ProgramDirectory;
  int Priority = PRIORITY_MEDIUM;
  BOOL IsLoaded = FALSE;
  BOOL DisableMonitoring = FALSE;
  BOOL IsDebugAction = FALSE;
  CString ConfigFilePath;
  CString FoldersListDirectory;
};
