// Helpers of the service tests: temporary trees, invoice files, configuration and
// folders-list files, and catalogue queries through the index library.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/TempDir.h"

namespace servicetest {

namespace fs = std::filesystem;

using testsupport::TempDir;

using testsupport::ReadFile;
using testsupport::WriteFile;
// A one- or more-page invoice PDF holding `text`.
void WriteInvoicePdf(const fs::path& path, const std::string& text, int pages = 1);
// A small UBL invoice XML.
void WriteInvoiceXml(const fs::path& path, const std::string& number);

struct FolderSpec {
  std::string reference, name, archive, processing, scanning;
  bool useMis = true;
};
std::string FoldersListXml(const std::vector<FolderSpec>& folders);

struct ConfigSpec {
  std::string foldersList, catalogues = "FOLDER_ARCHIVE_PATH", logs, priority = "MEDIUM";
  bool disableMonitoring = false, debug = false;
};
std::string ConfigXml(const ConfigSpec& config);

// Number of documents of a catalogue (-1 without one), and the catalogued paths.
int CatalogueCount(const std::string& catalogue);
std::vector<std::string> CataloguePaths(const std::string& catalogue, const std::string& directory);

}  // namespace servicetest
