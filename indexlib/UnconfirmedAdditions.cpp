// Additions whose landing was not confirmed to the caller, per catalogue.
#include "indexlib/UnconfirmedAdditions.h"

#include <map>
#include <set>

#include "indexlib/Engine.h"
#include "platform/mutex.h"

namespace indexmill {

namespace {

// Catalogues are used under locks of their own, so the table has one of its own.
struct UnconfirmedTable {
  platform::Mutex guard;
  std::map<std::string, std::set<std::string>> paths GUARDED_BY(guard);
};
UnconfirmedTable& Table() {
  static auto* table = new UnconfirmedTable;
  return *table;
}

}  // namespace

void NoteUnconfirmed(const std::string& directory, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::string key = CatalogueKey(directory);
  UnconfirmedTable& table = Table();
  const platform::MutexLock held(table.guard);
  table.paths[key].insert(paths.begin(), paths.end());
}

bool IsUnconfirmed(const std::string& directory, const std::string& path) {
  UnconfirmedTable& table = Table();
  {
    const platform::MutexLock held(table.guard);
    if (table.paths.empty()) return false;
  }
  const std::string key = CatalogueKey(directory);
  const platform::MutexLock held(table.guard);
  const auto catalogue = table.paths.find(key);
  return catalogue != table.paths.end() && catalogue->second.count(path) > 0;
}

void ForgetUnconfirmed(const std::string& directory, const std::string& path) {
  const std::string key = CatalogueKey(directory);
  UnconfirmedTable& table = Table();
  const platform::MutexLock held(table.guard);
  const auto catalogue = table.paths.find(key);
  if (catalogue == table.paths.end()) return;
  catalogue->second.erase(path);
  if (catalogue->second.empty()) table.paths.erase(catalogue);
}

}  // namespace indexmill
