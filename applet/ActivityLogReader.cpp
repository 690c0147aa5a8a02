// Reads the service's activity log into the two trees of the Activity page, new bytes only.
#include "applet/ActivityLogReader.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>

#include "common/Tool_FileSystem.h"

namespace mistlake {

namespace {

constexpr const char* kErrorMark = ":error:";
constexpr const char* kSubMark = ":sub:";

// The data up to their first NUL, without the last character (the CR of the final line
// break; the LF went with the NUL written over the file's last byte).
std::string TextOf(const char* data, size_t size) {
  const void* nul = std::memchr(data, '\0', size);
  size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - data) : size;
  if (length > 0) --length;
  return std::string(data, length);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  boost::algorithm::split(lines, text, boost::algorithm::is_any_of("\r\n"));
  return lines;
}

CString Prepare(const std::string& raw) {
  CString line(raw);
  line.Replace('\t', ' ');
  return CActivityLogReader::ShortenDate(line);
}

// Clears the busy flag on every way out of a read.
struct BusyGuard {
  explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyGuard() { flag_ = false; }
  bool& flag_;
};

}  // namespace

CString CActivityLogReader::ShortenDate(const CString& line) {
  const int first = line.Find('/');
  if (first < 0 || first + 3 >= line.GetLength() || line[first + 3] != '/') return line;
  const CString year = line.Mid(first + 4, 4);
  if (year.GetLength() < 4) return line;
  CString result = line;
  result.Replace(CString("/") + year, CString("/") + year.Right(2));
  return result;
}

void CActivityLogReader::ClearTrees() {
  m_activity.DeleteAllItems();
  m_errors.DeleteAllItems();
  m_lastActivityItem = m_lastTopItem = m_lastErrorItem = ILogTree::NoItem;
  m_lengthRead = 0;
  m_showsNoLogFile = false;
}

void CActivityLogReader::ReadActivityLog(const CString& path) {
  if (m_busy) return;
  BusyGuard busy(m_busy);
  // What was read of one file says nothing about another.
  if (path != m_path) {
    if (!m_path.IsEmpty()) ClearTrees();
    m_path = path;
  }

  if (!CTool_FileSystem().PathExists(path)) {
    ClearTrees();
    m_activity.InsertItem("No log file", ILogTree::ImageLine);
    m_showsNoLogFile = true;
    return;
  }
  // The "No log file" item must not stay above the lines of a file that appeared.
  if (m_showsNoLogFile) ClearTrees();

  // Only a plain file is read: a directory has no length, and a pipe would block the page.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path.str(), ec)) return;
  std::ifstream file(path.str(), std::ios::binary);
  if (!file) return;  // gone or locked since the existence test: try again next time
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (end < 0) return;
  const std::int64_t length = end;
  if (length == 0) {
    ClearTrees();
    return;
  }
  std::vector<char> data(static_cast<size_t>(length));
  file.seekg(0);
  if (!file.read(data.data(), static_cast<std::streamsize>(length))) return;
  data.back() = '\0';

  if (length == m_lengthRead) {
    // Same length: the service may have rewritten its last line in place.
    const std::vector<std::string> lines = SplitLines(TextOf(data.data(), data.size()));
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      if (it->empty()) continue;
      const CString text = Prepare(*it);
      if (m_lastActivityItem != ILogTree::NoItem && text != m_activity.GetItemText(m_lastActivityItem)) {
        m_activity.SetItemText(m_lastActivityItem, text);
      }
      break;
    }
    return;
  }

  size_t from = 0;
  if (length > m_lengthRead) {
    from = static_cast<size_t>(m_lengthRead);
  } else {
    ClearTrees();  // started anew (archived or cut at its size limit)
  }
  m_lengthRead = length;
  AddLines(data.data() + from, data.size() - from);

  if (m_lastTopItem != ILogTree::NoItem) m_activity.SelectItem(m_lastTopItem);
  if (m_lastErrorItem != ILogTree::NoItem) m_errors.SelectItem(m_lastErrorItem);
}

void CActivityLogReader::AddLines(const char* data, size_t size) {
  for (const std::string& raw : SplitLines(TextOf(data, size))) {
    if (raw.empty()) continue;
    CString line = Prepare(raw);
    const bool isError = line.Find(kErrorMark) >= 0;
    if (isError) {
      line.Replace(kErrorMark, "");
      CString copy = line;
      copy.Replace(kSubMark, "");
      m_lastErrorItem = m_errors.InsertItem(copy, ILogTree::ImageError);
    }
    if (line.Find(kSubMark) >= 0) {
      line.Replace(kSubMark, "");
      const int image = isError ? ILogTree::ImageError : ILogTree::ImageLine;
      if (m_lastTopItem != ILogTree::NoItem) {
        m_lastActivityItem = m_activity.InsertItem(line, image, m_lastTopItem);
      } else {
        m_lastTopItem = m_lastActivityItem = m_activity.InsertItem(line, image);
      }
    } else if (!isError) {
      m_lastTopItem = m_lastActivityItem = m_activity.InsertItem(line, ILogTree::ImageLine);
    }
  }
}

}  // namespace mistlake
