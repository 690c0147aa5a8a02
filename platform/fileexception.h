// CFileException: the failure of a file operation, with its cause and the file concerned.
#pragma once

#include "platform/cstring.h"
#include "platform/types.h"

class CFileException {
 public:
  // Causes keep the class library's numbers; error records print them.
  enum {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14
  };

  CFileException(int cause = none, LONG osError = 0, const char* fileName = nullptr);

  // The cause that fits a system error number (errno).
  static int CauseFromErrno(int error);
  // An exception for a failed operation on fileName, from a system error number.
  static CFileException* FromErrno(int error, const char* fileName);

  // Copies the message, cut to fit maxLength bytes with its terminator; false when there is none.
  BOOL GetErrorMessage(char* buffer, UINT maxLength, UINT* helpContext = nullptr) const;
  CString GetErrorMessage() const;

  // Frees an exception allocated by whoever raised it.
  void Delete() { delete this; }

  int m_cause;
  LONG m_lOsError;
  CString m_strFileName;
};
