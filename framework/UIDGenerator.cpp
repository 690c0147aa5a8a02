// The UID counter file: 4 little-endian bytes, taken under an exclusive lock
// (flock) that every generator honours, across threads and processes.
#include "framework/UIDGenerator.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/safefile.h"
#include "platform/sync.h"

namespace {

constexpr int kAttempts = 50;
constexpr DWORD kRetryMs = 100;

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
  // A missing file is created exclusively: of the processes that find it missing at once,
  // one creates it and the others open what it made. Every one of them then reads the
  // counter under the lock, so a new file hands out 1 once.
  // Links and anything but a regular file are refused: the file may sit where others write.
  UniqueFd file = safefile::OpenRegular(m_FileName.GetString(), O_RDWR | O_CREAT | O_EXCL, 0644);
  if (!file && errno != EEXIST) return -1;
  bool locked = false;
  for (int attempt = 0; attempt < kAttempts && !locked; ++attempt) {
    if (!file) file = safefile::OpenRegular(m_FileName.GetString(), O_RDWR);
    if (!file) return -1;  // refused or gone: no wait makes it usable
    locked = ::flock(file.get(), LOCK_EX | LOCK_NB) == 0;
    if (!locked) Sleep(kRetryMs);
  }
  if (!locked) return -1;
  unsigned char bytes[4] = {0, 0, 0, 0};
  ssize_t n = ::pread(file.get(), bytes, sizeof bytes, 0);
  (void)n;  // a short file fills the id from its lowest byte; the rest stays 0
  int32_t last = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                      static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
  m_NewUID = last < m_UpperLimit ? static_cast<long>(last) + 1 : 1;
  m_File = std::move(file);
  m_Pending = TRUE;
  return m_NewUID;
}

void CUIDGenerator::CommitNewUID() {
  if (!m_Pending) return;
  uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(m_NewUID));
  unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                            static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  (void)!::pwrite(m_File.get(), bytes, sizeof bytes, 0);
  Release();
}

void CUIDGenerator::DiscardNewUID() {
  if (!m_Pending) return;
  Release();
}

void CUIDGenerator::Release() {
  m_File.Reset();
  m_Pending = FALSE;
}
