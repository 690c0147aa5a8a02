// Reads the service's activity log into the two trees of the Activity page, new bytes only.
#include "applet/ActivityLogReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Tool_FileSystem.h"
#include "platform/uniquefd.h"

namespace mistlake {

namespace {

constexpr const char* kErrorMark = ":error:";
constexpr const char* kSubMark = ":sub:";
// The first line is compared up to this many bytes.
constexpr size_t kFirstLineBytes = 4096;

CString Prepare(const std::string& raw) {
  CString line(raw);
  line.Replace('\t', ' ');
  return CActivityLogReader::ShortenDate(line);
}

// Reads up to `size` bytes at `offset`; what could be read.
std::string ReadAt(int fd, std::int64_t offset, size_t size) {
  std::string data(size, '\0');
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return data;
}

std::string FirstLineOf(const std::string& data) {
  const size_t end = data.find_first_of("\r\n");
  return data.substr(0, std::min(end, kFirstLineBytes));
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
  m_firstLine.clear();
  m_lastLineStart = -1;
  m_lastLine.clear();
}

void CActivityLogReader::SelectLastItems() {
  if (m_lastTopItem != ILogTree::NoItem) m_activity.SelectItem(m_lastTopItem);
  if (m_lastErrorItem != ILogTree::NoItem) m_errors.SelectItem(m_lastErrorItem);
}

bool CActivityLogReader::IsUnchanged(const CString& path) const {
  struct stat st {};
  if (path != m_path || m_showsNoLogFile || m_lengthRead == 0 || ::stat(path.str().c_str(), &st) != 0) return false;
  return st.st_dev == m_device && st.st_ino == m_inode && st.st_size == m_seenLength &&
         st.st_mtim.tv_sec == m_seenChange.tv_sec && st.st_mtim.tv_nsec == m_seenChange.tv_nsec;
}

bool CActivityLogReader::IsAnotherFile(int fd, dev_t device, ino_t inode, std::int64_t length) const {
  if (m_lengthRead == 0) return false;  // nothing shown yet
  if (device != m_device || inode != m_inode || length < m_lengthRead) return true;
  // A file begun anew may reuse the inode and reach the old length: its first line
  // tells it, unless that line is also the last, which the service rewrites in place.
  if (m_lastLineStart <= 0) return false;
  return FirstLineOf(ReadAt(fd, 0, m_firstLine.size() + 1)) != m_firstLine;
}

void CActivityLogReader::ReadActivityLog(const CString& path) {
  if (m_busy) return;
  BusyGuard busy(m_busy);
  const std::uint64_t activityAdded = m_activityAdded;
  const std::uint64_t errorsAdded = m_errorsAdded;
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
  UniqueFd fd(::open(path.str().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // try again next time
  const std::int64_t length = st.st_size;
  if (length == 0) {
    ClearTrees();
    return;
  }
  // A new file, or more new bytes than one read takes in: shown from its start (or the
  // start of its tail), with both trees cleared.
  if (IsAnotherFile(fd.get(), st.st_dev, st.st_ino, length) || length - m_lengthRead > READ_WINDOW) ClearTrees();
  m_device = st.st_dev;
  m_inode = st.st_ino;
  m_seenLength = length;
  m_seenChange = st.st_mtim;

  if (m_lengthRead == 0) {
    m_firstLine = FirstLineOf(ReadAt(fd.get(), 0, std::min<std::int64_t>(length, kFirstLineBytes)));
    std::int64_t from = 0;
    if (length > READ_WINDOW) {
      // The tail of a long file, from the start of its first whole line.
      from = length - READ_WINDOW;
      const std::string head = ReadAt(fd.get(), from - 1, 1);
      if (head != "\n" && head != "\r") {
        const std::string window = ReadAt(fd.get(), from, static_cast<size_t>(READ_WINDOW));
        const size_t lineEnd = window.find('\n');
        from = lineEnd == std::string::npos ? length : from + static_cast<std::int64_t>(lineEnd) + 1;
      }
    }
    ReadFrom(fd.get(), from, length);
  } else if (length >= m_lengthRead) {
    ReadFrom(fd.get(), m_lastLineStart >= 0 ? m_lastLineStart : m_lengthRead, length);
  }
  // Until a whole line is shown, each read starts again from the start.
  m_lengthRead = m_lastLineStart >= 0 ? length : 0;

  // Only new lines move the selection: a file that did not change leaves the trees as
  // the user left them.
  if (activityAdded != m_activityAdded && m_lastTopItem != ILogTree::NoItem) m_activity.SelectItem(m_lastTopItem);
  if (errorsAdded != m_errorsAdded && m_lastErrorItem != ILogTree::NoItem) m_errors.SelectItem(m_lastErrorItem);
}

void CActivityLogReader::ReadFrom(int fd, std::int64_t from, std::int64_t length) {
  if (from >= length) return;
  const bool continuesLastLine = m_lastLineStart >= 0 && from == m_lastLineStart;
  std::string data = ReadAt(fd, from, static_cast<size_t>(length - from));
  // Only whole lines are shown: a line still being written is read again, whole, next
  // time (shown half, an error line would land in the wrong tree).
  const size_t lastBreak = data.rfind('\n');
  data.resize(lastBreak == std::string::npos ? 0 : lastBreak);
  // NUL bytes (a block the system had not written when it stopped) part lines like a
  // line break: what follows them is still shown.
  std::replace(data.begin(), data.end(), '\0', '\n');

  size_t start = 0;
  bool first = true;
  while (start <= data.size()) {
    size_t end = data.find_first_of("\r\n", start);
    if (end == std::string::npos) end = data.size();
    const std::string raw = data.substr(start, end - start);
    if (first && continuesLastLine) {
      // The line shown last, as the file holds it now: the service may have rewritten it.
      if (raw != m_lastLine && !raw.empty() && m_lastActivityItem != ILogTree::NoItem) {
        const CString text = Prepare(raw);
        if (text != m_activity.GetItemText(m_lastActivityItem)) m_activity.SetItemText(m_lastActivityItem, text);
      }
      if (!raw.empty()) m_lastLine = raw;
    } else if (!raw.empty()) {
      AddLine(raw);
      m_lastLineStart = from + static_cast<std::int64_t>(start);
      m_lastLine = raw;
    }
    first = false;
    start = end + 1;
  }
}

void CActivityLogReader::AddLine(const std::string& raw) {
  CString line = Prepare(raw);
  const bool isError = line.Find(kErrorMark) >= 0;
  if (isError) {
    line.Replace(kErrorMark, "");
    CString copy = line;
    copy.Replace(kSubMark, "");
    m_lastErrorItem = m_errors.InsertItem(copy, ILogTree::ImageError);
    ++m_errorsAdded;
  }
  if (line.Find(kSubMark) >= 0 || !isError) ++m_activityAdded;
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

}  // namespace mistlake
