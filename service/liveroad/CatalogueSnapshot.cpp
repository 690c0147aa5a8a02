// The catalogue snapshot of one directory: one walk of the catalogue's paths under it, then
// lookups in memory.
#include "service/liveroad/CatalogueSnapshot.h"

#include <algorithm>
#include <string_view>

#include "indexlib/Indexmill.h"

namespace {

// Originals are never catalogued by the service, wherever they lie. Letter case is
// ignored for ASCII letters only, as CString::MakeUpper does; looked for in place, since
// the snapshot asks this of every catalogued path.
bool UnderOriginals(std::string_view path) {
  static constexpr std::string_view kOriginals = "/ORIGINALS/";
  auto same = [](char a, char b) { return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 32) : a) == b; };
  return std::search(path.begin(), path.end(), kOriginals.begin(), kOriginals.end(), same) != path.end();
}

}  // namespace

CCatalogueSnapshot::CCatalogueSnapshot() : m_Searcher(std::make_unique<LSearcher>()) {}

CCatalogueSnapshot::~CCatalogueSnapshot() = default;

void CCatalogueSnapshot::Fill(CString directory, CString catalogue) {
  if (UnderOriginals(directory.str())) return;
  // Each path goes into the map as the catalogue hands it over; of a path catalogued twice,
  // the later document's stamp is kept.
  m_Count = m_Searcher->VisitFolder(catalogue.GetString(), directory.GetString(),
                                    [this](const char* path, const char* stamp) {
                                      if (!UnderOriginals(path)) m_Map.insert_or_assign(path, stamp);
                                    });
}

BOOL CCatalogueSnapshot::IsIndexed(CString path, int* changed) {
  if (changed) *changed = 0;
  if (m_Count <= 0) return FALSE;
  auto it = m_Map.find(path.str());
  if (it == m_Map.end()) return FALSE;
  char* stamp = LSearcher::GetModificationTime(path.GetString());
  std::string current = stamp ? stamp : "";
  if (stamp) LSearcher::ReleaseDate(stamp);
  if (changed) *changed = current != it->second ? 1 : 0;
  return TRUE;
}

BOOL CCatalogueSnapshot::IsIndexed(const std::string& path, long long modifiedSeconds, int* changed) {
  if (changed) *changed = 0;
  if (m_Count <= 0) return FALSE;
  auto it = m_Map.find(path);
  if (it == m_Map.end()) return FALSE;
  if (m_Stamp.empty() || modifiedSeconds != m_StampSeconds) {
    m_Stamp = LSearcher::ModificationTimeOf(modifiedSeconds);
    m_StampSeconds = modifiedSeconds;
  }
  if (changed) *changed = m_Stamp != it->second ? 1 : 0;
  return TRUE;
}
