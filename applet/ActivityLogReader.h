// Reads the service's activity log into the two trees of the Activity page, new bytes only.
#pragma once

#include <cstdint>

#include "applet/LogTree.h"
#include "platform/cstring.h"

namespace mistlake {

class CActivityLogReader {
 public:
  CActivityLogReader(ILogTree& activityTree, ILogTree& errorTree)
      : m_activity(activityTree), m_errors(errorTree) {}

  // Shows what the file at path holds beyond what was shown, or follows the rewrite of
  // its last line; starts over when the file shrank or another file is read.
  void ReadActivityLog(const CString& path);

  // "10/12/2026, ..." becomes "10/12/26, ...", and "/2026" anywhere in the line "/26".
  static CString ShortenDate(const CString& line);

  std::int64_t GetLengthRead() const { return m_lengthRead; }
  bool IsBusy() const { return m_busy; }

 private:
  void ClearTrees();
  void AddLines(const char* data, size_t size);

  ILogTree& m_activity;
  ILogTree& m_errors;
  bool m_busy = false;
  bool m_showsNoLogFile = false;
  CString m_path;
  ILogTree::Item m_lastActivityItem = ILogTree::NoItem;
  ILogTree::Item m_lastTopItem = ILogTree::NoItem;
  ILogTree::Item m_lastErrorItem = ILogTree::NoItem;
  std::int64_t m_lengthRead = 0;
};

}  // namespace mistlake
