// The UID counter file: 4 little-endian bytes, taken under an exclusive lock
// (flock) that every generator honours, across threads and processes.
#include "framework/UIDGenerator.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/sync.h"

namespace {

constexpr int kAttempts = 50;
constexpr DWORD kRetryMs = 100;

// Opens and locks the file; -1 when either fails.
int OpenLocked(const char* path, int flags) {
  int fd = ::open(path, flags | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CUIDGenerator::CUIDGenerator() = default;

CUIDGenerator::CUIDGenerator(CString filePath, long upperLimit) {
  SetFileName(filePath);
  SetUpperLimit(upperLimit);
}

CUIDGenerator::~CUIDGenerator() { Release(); }

void CUIDGenerator::SetFileName(CString filePath) {
  DiscardNewUID();
  m_FileName = filePath;
}

void CUIDGenerator::SetUpperLimit(long upperLimit) { m_UpperLimit = upperLimit; }

long CUIDGenerator::GenerateNewUID() {
  if (m_Pending) return -2;
  struct stat st {};
  if (::stat(m_FileName, &st) == 0) {
    for (int attempt = 0; attempt < kAttempts && m_File < 0; ++attempt) {
      m_File = OpenLocked(m_FileName, O_RDWR);
      if (m_File < 0) Sleep(kRetryMs);
    }
    if (m_File < 0) return -1;
    unsigned char bytes[4] = {0, 0, 0, 0};
    ssize_t n = ::pread(m_File, bytes, sizeof bytes, 0);
    (void)n;  // a short file fills the id from its lowest byte; the rest stays 0
    int32_t last = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                        static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
    m_NewUID = last < m_UpperLimit ? static_cast<long>(last) + 1 : 1;
  } else {
    m_File = OpenLocked(m_FileName, O_RDWR | O_CREAT);
    if (m_File < 0) return -1;
    m_NewUID = 1;
  }
  m_Pending = TRUE;
  return m_NewUID;
}

void CUIDGenerator::CommitNewUID() {
  if (!m_Pending) return;
  uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(m_NewUID));
  unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  (void)!::pwrite(m_File, bytes, sizeof bytes, 0);
  Release();
}

void CUIDGenerator::DiscardNewUID() {
  if (!m_Pending) return;
  Release();
}

void CUIDGenerator::Release() {
  if (m_File >= 0) ::close(m_File);
  m_File = -1;
  m_Pending = FALSE;
}
