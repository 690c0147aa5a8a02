// What a catalogue holds under one directory: every indexed path with its modification stamp.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/cstring.h"
#include "platform/types.h"

class LSearcher;

// Read once per directory and folder start, so that the tree walk asks memory, not the
// catalogue, file by file. Used by the indexing thread only.
class CCatalogueSnapshot {
 public:
  CCatalogueSnapshot();
  ~CCatalogueSnapshot();
  CCatalogueSnapshot(const CCatalogueSnapshot&) = delete;
  CCatalogueSnapshot& operator=(const CCatalogueSnapshot&) = delete;

  // Reads every catalogued path under the directory (nothing under an ORIGINALS folder).
  void Fill(CString directory, CString catalogue);
  // TRUE when the path is in the snapshot; *changed is 1 when the file's stamp differs now.
  // Paths compare exactly, letter case included.
  BOOL IsIndexed(CString path, int* changed);
  // The same for a file whose last-write time (seconds since the epoch) the caller has just
  // read: the file is not looked at again.
  BOOL IsIndexed(const std::string& path, long long modifiedSeconds, int* changed);

  int GetCount() const { return m_Count; }
  int GetSize() const { return static_cast<int>(m_Map.size()); }

 private:
  int m_Count = 0;
  std::unique_ptr<LSearcher> m_Searcher;
  std::unordered_map<std::string, std::string> m_Map;
  // The last stamp made from a known time: the files of a directory mostly share seconds.
  long long m_StampSeconds = 0;
  std::string m_Stamp;
};
