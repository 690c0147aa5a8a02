// The writing side of the service configuration record: only the applet writes the file.
#include "applet/IndexingConfigWriter.h"

#include "common/IndexingConfig.h"
#include "platform/com.h"
#include "platform/safefile.h"
#include "platform/xmldom.h"

CString CIndexingConfig::PriorityToText(int priority) {
  switch (priority) {
    case PRIORITY_LOW: return "LOW";
    case PRIORITY_HIGH: return "HIGH";
    default: return "MEDIUM";
  }
}

void CIndexingConfig::SetArchiveCatalogues() { PathCatalogues = ARCHIVE_CATALOGUES; }

void CIndexingConfig::Save() { Write(ConfigFilePath); }

void CIndexingConfig::Write(CString path) { mistlake::WriteIndexingConfig(*this, path); }

bool mistlake::WriteIndexingConfig(const CIndexingConfig& config, const CString& path) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  platform::xml::Document document;
  platform::xml::Node root = document.AppendChild(document.CreateElement(CIndexingConfig::ROOT_ELEMENT));
  if (!root) return false;
  // Five settings, in this order; the debug switch is never written, so a saved file
  // turns it off.
  const struct {
    const char* name;
    CString text;
  } settings[] = {
      {"PathFoldersList", config.PathFoldersList},
      {"PathCatalogues", config.PathCatalogues},
      {"PathLogs", config.PathLogs},
      {"Priority", CIndexingConfig::PriorityToText(config.Priority)},
      {"DisableMonitoring", config.DisableMonitoring ? "TRUE" : "FALSE"},
  };
  for (const auto& setting : settings) {
    platform::xml::Node element = root.AppendChild(document.CreateElement(setting.name));
    element.SetText(setting.text);
  }
  // Written whole beside the old file and renamed into place: a full disk or a refused
  // write leaves the old configuration as it was.
  return safefile::WriteWhole(path.str(), document.ToString(/*withDeclaration=*/false, /*indented=*/false));
}
