// CIndexingConfig: reading the service configuration file.
#include "common/IndexingConfig.h"

CIndexingConfig::CIndexingConfig(CString configFilePath) : ConfigFilePath(std::move(configFilePath)) {}
CIndexingConfig::~CIndexingConfig() = default;
BOOL CIndexingConfig::Load(CString) { return FALSE; }
BOOL CIndexingConfig::UsesArchiveCatalogues() const {
  return PathCatalogues.IsEmpty() || PathCatalogues == ARCHIVE_CATALOGUES;
}
int CIndexingConfig::ParsePriority(const CString&) { return PRIORITY_MEDIUM; }
BOOL CIndexingConfig::CheckPaths(int* errorKind) const { if (errorKind) *errorKind = -1; return TRUE; }
