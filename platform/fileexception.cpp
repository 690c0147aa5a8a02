// CFileException: causes from system error numbers and a readable message.
#include "platform/fileexception.h"

#include <cerrno>
#include <cstring>

CFileException::CFileException(int cause, LONG osError, const char* fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}

// Errors not listed here map to genericException, and 0 maps to none. EISDIR is treated as a
// denied access.
int CFileException::CauseFromErrno(int error) {
  switch (error) {
    case 0: return none;
    case ENOENT: return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return badPath;
    case EMFILE:
    case ENFILE: return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return accessDenied;
    case EBADF: return invalidFile;
    case EBUSY:
    case ETXTBSY: return sharingViolation;
    case ENOSPC:
    case EDQUOT: return diskFull;
    case EIO: return hardIO;
    case ESPIPE: return badSeek;
    default: return genericException;
  }
}

// The exception is heap-allocated, and whoever catches it frees it with Delete(). The raw errno is
// kept as the OS error.
CFileException* CFileException::FromErrno(int error, const char* fileName) {
  return new CFileException(CauseFromErrno(error), error, fileName);
}

// The message is "file: system text", or only the system text when there is no name. An OS error
// of 0 gives a generic sentence instead.
CString CFileException::GetErrorMessage() const {
  std::string text = m_strFileName.str();
  if (!text.empty()) text += ": ";
  if (m_lOsError != 0) {
    text += std::strerror(m_lOsError);
  } else {
    text += "an unexpected error occurred";
  }
  return CString(text);
}

// helpContext is cleared even when false is returned. With maxLength 5, a longer message is cut to
// 4 bytes plus the terminator.
BOOL CFileException::GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext) const {
  if (helpContext) *helpContext = 0;
  if (!buffer || maxLength == 0) return FALSE;
  const std::string text = GetErrorMessage().str();
  const size_t n = text.size() < maxLength - 1 ? text.size() : maxLength - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return TRUE;
}
