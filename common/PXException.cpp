// The error classes.
#include "common/PXException.h"

#include "platform/fileexception.h"

namespace PXEXCEPTION {
CPXException::CPXException(int errorCode, int internalCode, int line, CString module, CString function,
                           CString text, CString fileOrDirectory, BOOL, BOOL, BOOL) {
  m_Record.ErrorCode = errorCode; m_Record.InternalCode = internalCode; m_Record.Line = line;
  m_Record.Module = module; m_Record.Function = function; m_Record.DetailText = text;
  m_Record.FileOrDirectory = fileOrDirectory;
}
CPXException::CPXException(CFileException* e, int errorCode, int line, CString module, CString function, BOOL) {
  m_Record.ErrorCode = errorCode; m_Record.Line = line; m_Record.Module = module; m_Record.Function = function;
  if (e) e->Delete();
}
CPXException::~CPXException() = default;
int CPXException::GetErrorCode() { return m_Record.ErrorCode; }
CString CPXException::GetErrorMessage() { return CString(); }
ErrorRecord CPXException::GetErrorRecord() { return m_Record; }
int CPXException::GetLanguage() { return m_Language; }
void CPXException::SetLanguage(int language) { m_Language = language; }
BOOL CPXException::WriteErrorLog() { return FALSE; }
CString CPXException::PdfLibraryErrorText(int) { return CString("Unknow error"); }

CPXException_General::CPXException_General(int errorCode, int internalCode, int line, CString module,
                                           CString function, CString text, CString fileOrDirectory)
    : CPXException(errorCode, internalCode, line, module, function, text, fileOrDirectory, TRUE, FALSE, FALSE) {}
CPXException_General::CPXException_General(CFileException* e, int errorCode, int line, CString module,
                                           CString function, BOOL writeLog)
    : CPXException(e, errorCode, line, module, function, writeLog) {}
CPXException_General::~CPXException_General() = default;
int CPXException_General::GetErrorCode() { return CPXException::GetErrorCode(); }
CString CPXException_General::GetErrorMessage() { return CPXException::GetErrorMessage(); }
ErrorRecord CPXException_General::GetErrorRecord() { return CPXException::GetErrorRecord(); }

CPXException_Image::CPXException_Image(int errorCode, int internalCode, int line, CString module,
                                       CString function, CString fileOrDirectory, CString text, BOOL writeLog)
    : CPXException(errorCode, internalCode, line, module, function, text, fileOrDirectory, writeLog, FALSE, FALSE) {}
CPXException_Image::~CPXException_Image() = default;
int CPXException_Image::GetErrorCode() { return CPXException::GetErrorCode(); }
CString CPXException_Image::GetErrorMessage() { return CPXException::GetErrorMessage(); }
ErrorRecord CPXException_Image::GetErrorRecord() { return CPXException::GetErrorRecord(); }
}  // namespace PXEXCEPTION
