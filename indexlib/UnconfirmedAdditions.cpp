// Additions whose landing was not confirmed to the caller, per catalogue.
#include "indexlib/UnconfirmedAdditions.h"

#include <map>

#include "indexlib/Engine.h"
#include "platform/mutex.h"

namespace indexmill {

namespace {

// Catalogues are used under locks of their own, so the table has one of its own.
struct UnconfirmedTable {
  platform::Mutex guard;
  // Per catalogue, each unconfirmed path and whether a retry of it was refused.
  std::map<std::string, std::map<std::string, bool>> paths GUARDED_BY(guard);
};
UnconfirmedTable& Table() {
  static auto* table = new UnconfirmedTable;
  return *table;
}

}  // namespace

// Noting no paths adds no empty entry for the catalogue. emplace keeps a path already noted as it
// is, so noting it again does not clear a refused retry.
void NoteUnconfirmed(const std::string& directory, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::string key = CatalogueKey(directory);
  UnconfirmedTable& table = Table();
  const platform::MutexLock held(table.guard);
  auto& catalogue = table.paths[key];
  for (const std::string& path : paths) catalogue.emplace(path, false);
}

// The first lock only checks for an empty table, so CatalogueKey is skipped when nothing is noted.
// The lock is dropped between the two checks, so the second one looks up the catalogue again.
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

// Dropping a catalogue's last path also erases its entry, which keeps the empty-table shortcuts in
// IsUnconfirmed and ForgetConfirmed taking effect.
void ForgetUnconfirmed(const std::string& directory, const std::string& path) {
  const std::string key = CatalogueKey(directory);
  UnconfirmedTable& table = Table();
  const platform::MutexLock held(table.guard);
  const auto catalogue = table.paths.find(key);
  if (catalogue == table.paths.end()) return;
  catalogue->second.erase(path);
  if (catalogue->second.empty()) table.paths.erase(catalogue);
}

// IsUnconfirmed takes the guard itself, so it runs before the guard is held here. This only flags
// paths that are already noted and never adds one.
void NoteRetryRefused(const std::string& directory, const std::string& path) {
  if (!IsUnconfirmed(directory, path)) return;
  const std::string key = CatalogueKey(directory);
  UnconfirmedTable& table = Table();
  const platform::MutexLock held(table.guard);
  const auto catalogue = table.paths.find(key);
  if (catalogue == table.paths.end()) return;
  const auto entry = catalogue->second.find(path);
  if (entry != catalogue->second.end()) entry->second = true;
}

// A path whose retry was refused stays noted. For example, with a and b noted and b refused,
// ForgetConfirmed({a, b}) leaves only b.
void ForgetConfirmed(const std::string& directory, const std::vector<std::string>& paths) {
  UnconfirmedTable& table = Table();
  {
    const platform::MutexLock held(table.guard);
    if (table.paths.empty() || paths.empty()) return;
  }
  const std::string key = CatalogueKey(directory);
  const platform::MutexLock held(table.guard);
  const auto catalogue = table.paths.find(key);
  if (catalogue == table.paths.end()) return;
  for (const std::string& path : paths) {
    const auto entry = catalogue->second.find(path);
    if (entry != catalogue->second.end() && !entry->second) catalogue->second.erase(entry);
  }
  if (catalogue->second.empty()) table.paths.erase(catalogue);
}

}  // namespace indexmill
