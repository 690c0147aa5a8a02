// LIndexer's two Index operations: one invoice XML file, or the invoice XML files of a
// directory tree, each turned into one catalogue document.
#include <cstring>
#include <filesystem>

#include "indexlib/CatalogueDocument.h"
#include "indexlib/Engine.h"
#include "indexlib/Indexmill.h"
#include "indexlib/InvoiceXml.h"
#include "indexlib/WriterHandle.h"

using namespace indexmill;

int LIndexer::Index(void* writer, const char* filePath) {
  EnsurePdfLibrary();
  if (!IsInvoiceXmlFileName(filePath)) return 1;
  InvoiceFields fields;
  if (!ReadInvoiceXml(filePath, pdfInstance_, fields)) return 0;
  // A file that yields no field yields no document.
  if (fields.empty() || !writer) return 1;
  const auto catalogue = LockWriterCatalogue(writer);
  uint64_t textBytes = std::strlen(filePath);
  for (const auto& field : fields) textBytes += field.second.size();
  AddThroughWriter(HandleOf(writer), filePath, std::move(fields), textBytes);
  return 1;
}

void LIndexer::Index(void* writer, const char* directory, int recurse) {
  namespace fs = std::filesystem;
  if (!directory) return;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    const std::string path = std::string(directory) + "/" + it->path().filename().string();
    std::error_code statusError;
    // A linked directory is not walked: a link back up the tree would never end.
    const fs::file_status status = fs::symlink_status(path, statusError);
    if (fs::is_directory(status)) {
      if (recurse == 1) Index(writer, path.c_str(), recurse);
    } else if (!fs::is_symlink(status) || !fs::is_directory(fs::status(path, statusError))) {
      Index(writer, path.c_str());
    }
  }
}
