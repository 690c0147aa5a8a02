// The catalogue snapshot of one directory: one query, then lookups in memory.
#include "service/liveroad/CatalogueSnapshot.h"

#include <algorithm>
#include <string_view>

#include "indexlib/Indexmill.h"

namespace {

// A directory as a phrase of the query language: a quote or backslash in a Linux
// file name would otherwise end the phrase early or escape the next character.
CString PathPhraseQuery(const CString& directory) {
  CString escaped;
  for (int i = 0; i < directory.GetLength(); ++i) {
    const char c = directory[i];
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "path:\"" + escaped + "\"";
}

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
  const CString query = PathPhraseQuery(directory);
  if (UnderOriginals(directory.str())) return;
  LSearcher::Result* result =
      m_Searcher->Search(const_cast<char*>(query.GetString()), const_cast<char*>(catalogue.GetString()));
  if (!result) return;
  m_Count = result->count;
  if (result->count > 0) m_Map.reserve(m_Map.size() + static_cast<size_t>(result->count));
  for (int i = 0; i < result->count; ++i) {
    std::string path = result->paths[i] ? result->paths[i] : "";
    if (UnderOriginals(path)) continue;
    // The last entry of a path wins, as before.
    m_Map.insert_or_assign(std::move(path), result->dates[i] ? result->dates[i] : "");
  }
  m_Searcher->ReleaseResult(result);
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
