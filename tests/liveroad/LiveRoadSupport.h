// Shared helpers of the live-road tests: files, PDFs, a listener that keeps its reports, waits
// for a condition, catalogue queries (plain index-library calls: the library takes its engine
// lock itself) and the one index tool of the test program.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ErrorLog.h"
#include "indexlib/Indexmill.h"
#include "service/liveroad/MonitorListener.h"
#include "service/liveroad/Tool_Indexer.h"
#include "support/Files.h"
#include "support/PdfWriter.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace liveroad_test {

using testsupport::TempDir;

using testsupport::WriteFile;

inline void WritePdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
  std::filesystem::create_directories(path.parent_path());
  testsupport::WritePdf(path.string(), pages);
}

// Starts an error log of its own, as a new run of the service would.
inline void UseErrorLog(const std::filesystem::path& path) {
  PXEXCEPTION::detail::ResetErrorLogState();
  PXEXCEPTION::SetErrorLogPath(path.c_str());
}

// A small invoice in the product's own XML dialect.
inline std::string InvoiceXml(const std::string& number) {
  return "<?xml version=\"1.0\"?><Invoice><RecognizedText><Content>Invoice " + number +
         "</Content></RecognizedText></Invoice>";
}

using testsupport::WaitFor;

class CollectingListener : public MonitorListener {
 public:
  void ReportStatus(int state, CString text) override {
    std::lock_guard<std::mutex> lock(m_);
    reports_.emplace_back(state, text.str());
  }
  std::vector<std::pair<int, std::string>> Reports() {
    std::lock_guard<std::mutex> lock(m_);
    return reports_;
  }
  int Count(int state, const std::string& text) {
    int n = 0;
    for (const auto& r : Reports()) n += r.first == state && r.second == text;
    return n;
  }
  // Reports whose text begins with `text` followed by ": " and a cause.
  int CountWithCause(int state, const std::string& text) {
    int n = 0;
    for (const auto& r : Reports())
      n += r.first == state && r.second.rfind(text + ": ", 0) == 0 && r.second.size() > text.size() + 2;
    return n;
  }

 private:
  std::mutex m_;
  std::vector<std::pair<int, std::string>> reports_;
};

inline bool Catalogued(const std::string& path, const std::string& catalogue) {
  LSearcher searcher;
  int modified = 0;
  return searcher.FileExists(const_cast<char*>(path.c_str()), const_cast<char*>(catalogue.c_str()), &modified) == 1;
}

inline int DocumentCount(const std::string& catalogue) {
  LSearcher searcher;
  return searcher.Count(const_cast<char*>(catalogue.c_str()));
}

// The paths of a search's hits, sorted.
inline std::vector<std::string> SearchPaths(const std::string& query, const std::string& catalogue) {
  LSearcher searcher;
  LSearcher::Result* result = searcher.Search(const_cast<char*>(query.c_str()), const_cast<char*>(catalogue.c_str()));
  std::vector<std::string> paths;
  for (int i = 0; i < result->count; ++i) paths.emplace_back(result->paths[i]);
  searcher.ReleaseResult(result);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The first index tool destroyed frees the engine's global memory, so the tests share one
// that lives as long as the program.
inline CTool_Indexer& SharedIndexTool() {
  static CTool_Indexer tool;
  return tool;
}

}  // namespace liveroad_test
