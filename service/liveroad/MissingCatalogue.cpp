// A catalogue deleted while the service runs, and the requests to start its folder again.
#include "service/liveroad/MissingCatalogue.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace {

std::mutex g_RequestLock;
std::vector<CString> g_Requests;
std::atomic<bool> g_Requested{false};
std::mutex g_InUseLock;
std::vector<CString> g_InUse;

bool Holds(const std::vector<CString>& catalogues, const CString& catalogue) {
  for (const CString& known : catalogues)
    if (known.CompareNoCase(catalogue) == 0) return true;
  return false;
}

}  // namespace

bool CatalogueIsMissing(const CString& catalogue) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (catalogue.IsEmpty() || !fs::is_directory(catalogue.str(), ec)) return true;
  fs::directory_iterator it(catalogue.str(), ec), end;
  if (ec) return false;  // unreadable, not gone: the engine reports what is wrong
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    std::error_code typeError;
    if (it->is_regular_file(typeError)) return false;
  }
  return true;
}

void NoteCatalogueInUse(const CString& catalogue) {
  std::lock_guard<std::mutex> lock(g_InUseLock);
  if (!Holds(g_InUse, catalogue)) g_InUse.push_back(catalogue);
}

bool CatalogueWasDeleted(const CString& catalogue) {
  {
    std::lock_guard<std::mutex> lock(g_InUseLock);
    if (!Holds(g_InUse, catalogue)) return false;
  }
  return CatalogueIsMissing(catalogue);
}

void RequestCatalogueRestart(const CString& catalogue) {
  std::lock_guard<std::mutex> lock(g_RequestLock);
  if (Holds(g_Requests, catalogue)) return;
  g_Requests.push_back(catalogue);
  g_Requested = true;
}

bool CatalogueRestartRequested() { return g_Requested; }

std::vector<CString> TakeCataloguesToRestart() {
  std::lock_guard<std::mutex> lock(g_RequestLock);
  std::vector<CString> requests;
  requests.swap(g_Requests);
  g_Requested = false;
  return requests;
}
