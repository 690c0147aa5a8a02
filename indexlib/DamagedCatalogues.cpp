// The table of catalogues that failed to open, one entry per catalogue, guarded by a lock of
// its own (callers hold the lock of one catalogue only).
#include "indexlib/DamagedCatalogues.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "indexlib/Engine.h"
#include "platform/mutex.h"

namespace indexmill {

namespace {

// The fingerprint of the catalogue's files when it failed to open, and the message that
// KnownDamage returns while those files stay the same.
struct Damage {
  std::string fingerprint;
  std::string message;
};

struct DamageTable {
  platform::Mutex guard;
  std::map<std::string, Damage> catalogues GUARDED_BY(guard);
};
// Created on first use and never deleted, so the table is never destroyed while the process runs.
DamageTable& Table() {
  static auto* table = new DamageTable;
  return *table;
}

// Lets KnownDamage and ForgetDamage skip CatalogueKey, which canonicalizes the path on the file
// system, while nothing is noted.
bool Empty() {
  DamageTable& table = Table();
  const platform::MutexLock held(table.guard);
  return table.catalogues.empty();
}

}  // namespace

// Only regular files count, and lstat skips symbolic links. Each line holds the name, size, change
// time in nanoseconds and inode, so a file replaced with one of the same size still differs. The
// lines are sorted because directory order is unspecified. A listing error ends the walk, and a
// missing directory gives an empty fingerprint.
std::string CatalogueFingerprint(const char* directory) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
    files.push_back(it->path().filename().string() + "\t" + std::to_string(status.st_size) + "\t" +
                    std::to_string(status.st_ctim.tv_sec) + "." + std::to_string(status.st_ctim.tv_nsec) + "\t" +
                    std::to_string(status.st_ino));
  }
  std::sort(files.begin(), files.end());
  std::string fingerprint;
  for (const std::string& file : files) fingerprint += file + "\n";
  return fingerprint;
}

std::string KnownDamage(const char* directory) {
  if (Empty()) return {};
  const std::string key = CatalogueKey(directory ? directory : "");
  Damage damage;
  {
    DamageTable& table = Table();
    const platform::MutexLock held(table.guard);
    const auto known = table.catalogues.find(key);
    if (known == table.catalogues.end()) return {};
    damage = known->second;
  }
  return CatalogueFingerprint(directory) == damage.fingerprint ? damage.message : std::string();
}

void NoteDamage(const char* directory, const std::string& fingerprint, const std::string& message) {
  const std::string key = CatalogueKey(directory ? directory : "");
  DamageTable& table = Table();
  const platform::MutexLock held(table.guard);
  // An empty message becomes a default text, so that KnownDamage's non-empty result still marks
  // the catalogue as damaged.
  table.catalogues[key] = {fingerprint, message.empty() ? "the catalogue cannot be read" : message};
}

void ForgetDamage(const char* directory) {
  if (Empty()) return;
  const std::string key = CatalogueKey(directory ? directory : "");
  DamageTable& table = Table();
  const platform::MutexLock held(table.guard);
  table.catalogues.erase(key);
}

}  // namespace indexmill
