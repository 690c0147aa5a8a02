// Reads the service's activity log into the two trees of the Activity page, new bytes only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "applet/LogTree.h"
#include "platform/cstring.h"

namespace mistlake {

class CActivityLogReader {
 public:
  // The most of a file that one read takes in: the tail of a longer log, or of a larger
  // growth since the last read. The service starts its log anew at this size.
  static constexpr std::int64_t READ_WINDOW = 2097152;

  CActivityLogReader(ILogTree& activityTree, ILogTree& errorTree) : m_activity(activityTree), m_errors(errorTree) {}

  // Shows what the file at path holds beyond what was shown, or follows the rewrite of
  // its last line; starts over with another file, or when the file was replaced (other
  // inode, shorter, or another first line).
  void ReadActivityLog(const CString& path);

  // Selects the newest item of each tree (Refresh: the user asked to follow again).
  void SelectLastItems();

  // The file at path is the one last read, with the same length and time of change: a
  // read would change nothing, so the page need not redraw its trees.
  bool IsUnchanged(const CString& path) const;

  // "10/12/2026, ..." becomes "10/12/26, ...", and "/2026" anywhere in the line "/26".
  static CString ShortenDate(const CString& line);

  std::int64_t GetLengthRead() const { return m_lengthRead; }
  bool IsBusy() const { return m_busy; }

 private:
  void ClearTrees();
  bool IsAnotherFile(int fd, dev_t device, ino_t inode, std::int64_t length) const;
  void ReadFrom(int fd, std::int64_t from, std::int64_t length);
  void AddLine(const std::string& raw);

  ILogTree& m_activity;
  ILogTree& m_errors;
  bool m_busy = false;
  bool m_showsNoLogFile = false;
  CString m_path;
  ILogTree::Item m_lastActivityItem = ILogTree::NoItem;
  ILogTree::Item m_lastTopItem = ILogTree::NoItem;
  ILogTree::Item m_lastErrorItem = ILogTree::NoItem;
  std::int64_t m_lengthRead = 0;
  // Lines added to each tree so far: a read that adds none selects nothing.
  std::uint64_t m_activityAdded = 0;
  std::uint64_t m_errorsAdded = 0;
  // What tells the file shown from one that replaced it.
  dev_t m_device = 0;
  ino_t m_inode = 0;
  // The length and time of change of the file when it was last read.
  std::int64_t m_seenLength = -1;
  struct timespec m_seenChange {};
  std::string m_firstLine;
  // The last line shown and where it begins: the next read starts there, to see the
  // service's rewrite of that line as well as what follows it.
  std::int64_t m_lastLineStart = -1;
  std::string m_lastLine;
};

}  // namespace mistlake
