// Helpers of the service tests.
#include "ServiceTestSupport.h"

#include <algorithm>
#include <stdexcept>

#include "indexlib/Indexmill.h"
#include "support/InvoiceXml.h"
#include "support/PdfWriter.h"

namespace servicetest {

void WriteInvoicePdf(const fs::path& path, const std::string& text, int pages) {
  fs::create_directories(path.parent_path());
  std::vector<std::string> texts;
  for (int p = 1; p <= pages; ++p) texts.push_back(text + "\npage " + std::to_string(p));
  if (!testsupport::WritePdf(path.string(), texts)) throw std::runtime_error("cannot write " + path.string());
}

void WriteInvoiceXml(const fs::path& path, const std::string& number) {
  testsupport::UblInvoice invoice;
  invoice.number = number;
  invoice.note = "office supplies";
  WriteFile(path, testsupport::UblInvoiceXml(invoice));
}

std::string FoldersListXml(const std::vector<FolderSpec>& folders) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Folders>\n";
  for (const auto& f : folders) {
    xml += "  <Folder><Reference>" + f.reference + "</Reference><Name>" + f.name + "</Name>";
    xml += "<ArchivePath>" + f.archive + "</ArchivePath>";
    if (!f.processing.empty()) xml += "<ProcessingPath>" + f.processing + "</ProcessingPath>";
    if (!f.scanning.empty()) xml += "<ScanningPath>" + f.scanning + "</ScanningPath>";
    xml += std::string("<Catalogue><UseMIS>") + (f.useMis ? "TRUE" : "FALSE") + "</UseMIS></Catalogue></Folder>\n";
  }
  return xml + "</Folders>\n";
}

std::string ConfigXml(const ConfigSpec& c) {
  return "<PXIndexingConfig><PathFoldersList>" + c.foldersList + "</PathFoldersList><PathCatalogues>" + c.catalogues +
         "</PathCatalogues><PathLogs>" + c.logs + "</PathLogs><Priority>" + c.priority +
         "</Priority><DisableMonitoring>" + (c.disableMonitoring ? "TRUE" : "FALSE") +
         "</DisableMonitoring><IsDebugAction>" + (c.debug ? "TRUE" : "FALSE") + "</IsDebugAction></PXIndexingConfig>";
}

int CatalogueCount(const std::string& catalogue) {
  LSearcher searcher;
  std::string dir = catalogue;
  return searcher.Count(dir.data());
}

std::vector<std::string> CataloguePaths(const std::string& catalogue, const std::string& directory) {
  LSearcher searcher;
  std::string query = "path:\"" + directory + "\"";
  std::string dir = catalogue;
  std::vector<std::string> paths;
  LSearcher::Result* result = searcher.Search(query.data(), dir.data());
  for (int i = 0; i < result->count; ++i) paths.push_back(result->paths[i]);
  searcher.ReleaseResult(result);
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace servicetest
