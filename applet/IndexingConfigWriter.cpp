// The writing side of the service configuration record: only the applet writes the file.
#include "applet/IndexingConfigWriter.h"

#include "common/IndexingConfig.h"
#include "platform/com.h"
#include "platform/encoding.h"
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

namespace {

// No byte of the text falls outside a UTF-8 sequence (the byte-exact conversion maps
// such bytes to U+DC80..U+DCFF).
bool IsUtf8(const CString& text) {
  for (wchar_t c : platform::AnsiToWide(text.str()))
    if (c >= 0xDC80 && c <= 0xDCFF) return false;
  return true;
}

}  // namespace

CString mistlake::SettingThatIsNotUtf8(const CIndexingConfig& config) {
  if (!IsUtf8(config.PathFoldersList)) return "folders-list path";
  if (!IsUtf8(config.PathCatalogues)) return "catalogues path";
  if (!IsUtf8(config.PathLogs)) return "activity file path";
  return "";
}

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
    // The file is XML in UTF-8, which no conforming reader takes with stray bytes in it:
    // such a path is refused here rather than written into a file the service and the
    // next opening of the dialog could not read.
    if (!IsUtf8(setting.text)) return false;
    platform::xml::Node element = root.AppendChild(document.CreateElement(setting.name));
    element.SetText(setting.text);
  }
  // Written whole beside the old file and renamed into place: a full disk or a refused
  // write leaves the old configuration as it was.
  return safefile::WriteWhole(path.str(), document.ToString(/*withDeclaration=*/false, /*indented=*/false));
}
