// A catalogue deleted while the service runs, and the requests to start its folder again.
#include "service/liveroad/MissingCatalogue.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <system_error>

#include "platform/mutex.h"

namespace {

platform::Mutex g_RequestLock;
std::vector<CString> g_Requests GUARDED_BY(g_RequestLock);
std::atomic<bool> g_Requested{false};
// The event of the thread waiting for a request, while it waits.
CEvent* g_RequestWake GUARDED_BY(g_RequestLock) = nullptr;
// A catalogue in use, with the directory a folder start made or found for it: a directory
// of that name made since (a late write of the engine after an rm -rf) is another one.
struct InUse {
  CString catalogue;
  dev_t device = 0;
  ino_t inode = 0;
};
platform::Mutex g_InUseLock;
std::vector<InUse> g_InUse GUARDED_BY(g_InUseLock);

bool Holds(const std::vector<CString>& catalogues, const CString& catalogue) {
  for (const CString& known : catalogues)
    if (known == catalogue) return true;
  return false;
}

InUse* FindInUse(const CString& catalogue) REQUIRES(g_InUseLock) {
  for (InUse& known : g_InUse)
    if (known.catalogue == catalogue) return &known;
  return nullptr;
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
  struct stat st {};
  const bool found = ::stat(catalogue.GetString(), &st) == 0;
  platform::MutexLock lock(g_InUseLock);
  InUse* known = FindInUse(catalogue);
  if (!known) {
    g_InUse.push_back({catalogue});
    known = &g_InUse.back();
  }
  known->device = found ? st.st_dev : 0;
  known->inode = found ? st.st_ino : 0;
}

bool CatalogueWasReplaced(const CString& catalogue) {
  struct stat st {};
  if (::stat(catalogue.GetString(), &st) != 0) return false;
  platform::MutexLock lock(g_InUseLock);
  const InUse* known = FindInUse(catalogue);
  return known && known->inode != 0 && (known->device != st.st_dev || known->inode != st.st_ino);
}

bool CatalogueWasDeleted(const CString& catalogue) {
  {
    platform::MutexLock lock(g_InUseLock);
    if (!FindInUse(catalogue)) return false;
  }
  return CatalogueIsMissing(catalogue) || CatalogueWasReplaced(catalogue);
}

void RequestCatalogueRestart(const CString& catalogue) {
  platform::MutexLock lock(g_RequestLock);
  if (Holds(g_Requests, catalogue)) return;
  g_Requests.push_back(catalogue);
  g_Requested = true;
  if (g_RequestWake) g_RequestWake->SetEvent();
}

void WaitForEventOrRestartRequest(CEvent& event, DWORD milliseconds) {
  {
    platform::MutexLock lock(g_RequestLock);
    if (g_Requested) return;
    g_RequestWake = &event;
  }
  // A request made from here on sets the event: the wait below ends at once.
  event.Wait(milliseconds);
  platform::MutexLock lock(g_RequestLock);
  g_RequestWake = nullptr;
}

bool CatalogueRestartRequested() { return g_Requested; }

std::vector<CString> TakeCataloguesToRestart() {
  platform::MutexLock lock(g_RequestLock);
  std::vector<CString> requests;
  requests.swap(g_Requests);
  g_Requested = false;
  return requests;
}
