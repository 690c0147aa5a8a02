// Self-logging error objects: an error site constructs one, which writes its record to
// the error log, and lets it go at once. They are never thrown.
#pragma once

#include "common/ErrorRecord.h"
#include "platform/cstring.h"
#include "platform/types.h"

class CFileException;

namespace PXEXCEPTION {

class CPXException {
 public:
  // Detail text: with useLastError, the system's message for the calling thread's last
  // error number (errno), which also replaces internalCode; else with usePdfLibraryCode,
  // the PDF library's text for internalCode; else text. Line feeds are dropped.
  CPXException(int errorCode, int internalCode, int line, CString module, CString function, CString text,
               CString fileOrDirectory, BOOL writeLog, BOOL useLastError, BOOL usePdfLibraryCode);
  // From a file exception, which this object takes over and deletes, written or not.
  CPXException(CFileException* fileException, int errorCode, int line, CString module, CString function, BOOL writeLog);
  virtual ~CPXException();

  virtual int GetErrorCode();
  virtual CString GetErrorMessage();
  virtual ErrorRecord GetErrorRecord();
  virtual int GetLanguage();
  virtual void SetLanguage(int language);

  // Appends the record to the error log (see ErrorLog.h); TRUE when written or skipped
  // as a repeat, FALSE when no log is set or the file cannot be written.
  BOOL WriteErrorLog();

  // The PDF library's text for one of its error codes; "Unknow error" for the others.
  static CString PdfLibraryErrorText(int code);

 protected:
  ErrorRecord m_Record;
  int m_Language = 0;
};

// General failures: directory creation, file deletion, folders-list reading.
class CPXException_General : public CPXException {
 public:
  CPXException_General(int errorCode, int internalCode, int line, CString module, CString function, CString text,
                       CString fileOrDirectory);
  CPXException_General(CFileException* fileException, int errorCode, int line, CString module, CString function,
                       BOOL writeLog);
  ~CPXException_General() override;

  int GetErrorCode() override;
  CString GetErrorMessage() override;
  ErrorRecord GetErrorRecord() override;
};

// Failures of PDF text extraction. Note the order: the path comes before the text.
class CPXException_Image : public CPXException {
 public:
  CPXException_Image(int errorCode, int internalCode, int line, CString module, CString function,
                     CString fileOrDirectory, CString text, BOOL writeLog);
  ~CPXException_Image() override;

  int GetErrorCode() override;
  CString GetErrorMessage() override;
  ErrorRecord GetErrorRecord() override;
};

}  // namespace PXEXCEPTION
