// The error classes: each object builds its record and writes it to the error log.
#include "common/PXException.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/ErrorLog.h"
#include "common/ExceptionLanguage.h"
#include "platform/fileexception.h"

namespace PXEXCEPTION {
namespace {

// The catalogue language the records store; the English text.
constexpr int kRecordLanguage = 1;
// The file exception's message is read into a buffer of this size.
constexpr unsigned kFileMessageBuffer = 256;

// Removes every '\n'; a '\r' left from CRLF text stays in place.
CString WithoutLineFeeds(CString text) {
  text.Remove('\n');
  return text;
}

// The system's message for an error number; empty when it has none.
CString SystemMessage(int error) {
  char buffer[512] = {};
  // The GNU form of strerror_r may return a static string instead of filling the buffer, so the
  // returned pointer is read, not the buffer. A text beginning "Unknown error" is that library's
  // wording for numbers it has no message for, and is treated as no message.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  if (!text || std::strncmp(text, "Unknown error", 13) == 0) return CString();
  return CString(text);
}

}  // namespace

// The detail text comes from one source, chosen in this order: errno when useLastError is set (it
// also replaces internalCode), else the PDF library text for internalCode, else the caller's text.
// The caller's text is ignored whenever either flag is set.
CPXException::CPXException(int errorCode, int internalCode, int line, CString module, CString function, CString text,
                           CString fileOrDirectory, BOOL writeLog, BOOL useLastError, BOOL usePdfLibraryCode) {
  // Taken first: everything below may change errno.
  const int lastError = errno;
  CString detail;
  if (useLastError) {
    internalCode = lastError;
    detail = SystemMessage(lastError);
  } else if (usePdfLibraryCode) {
    detail = PdfLibraryErrorText(internalCode);
  } else {
    detail = std::move(text);
  }
  m_Record.Time = CTime::GetCurrentTime();
  m_Record.Module = std::move(module);
  m_Record.Function = std::move(function);
  m_Record.Line = line;
  m_Record.ErrorCode = errorCode;
  m_Record.InternalCode = internalCode;
  m_Record.DetailText = WithoutLineFeeds(std::move(detail));
  // The record always stores the language 1 catalogue text, whatever SetLanguage holds.
  m_Record.CatalogueText = PX_Exception_Language::GetErrorText(errorCode, kRecordLanguage);
  m_Record.FileOrDirectory = std::move(fileOrDirectory);
  // The log is written only after every field is set, so the logged record is complete.
  if (writeLog) WriteErrorLog();
}

CPXException::CPXException(CFileException* fileException, int errorCode, int line, CString module, CString function,
                           BOOL writeLog) {
  // Ours from here on, whatever happens below.
  const std::unique_ptr<CFileException, void (*)(CFileException*)> owned(fileException, [](CFileException* e) {
    // Runs when the constructor leaves, also by an exception, so the file exception is deleted
    // exactly once and the caller must not delete it.
    if (e) e->Delete();
  });
  char message[kFileMessageBuffer] = {};
  // A null exception leaves the detail empty, the internal code 0 and no path.
  if (fileException) fileException->GetErrorMessage(message, sizeof message);
  m_Record.Time = CTime::GetCurrentTime();
  m_Record.Module = std::move(module);
  m_Record.Function = std::move(function);
  m_Record.Line = line;
  m_Record.ErrorCode = errorCode;
  m_Record.InternalCode = fileException ? fileException->m_cause : 0;
  m_Record.DetailText = WithoutLineFeeds(CString(message));
  m_Record.CatalogueText = PX_Exception_Language::GetErrorText(errorCode, kRecordLanguage);
  if (fileException) m_Record.FileOrDirectory = fileException->m_strFileName;
  if (writeLog) WriteErrorLog();
}

CPXException::~CPXException() = default;

int CPXException::GetErrorCode() { return m_Record.ErrorCode; }

CString CPXException::GetErrorMessage() {
  // The text is looked up anew from ErrorCode in language 0, which gives the same English text as
  // the record's language 1.
  return PX_Exception_Language::GetErrorText(m_Record.ErrorCode, PX_Exception_Language::LANGUAGE_ENGLISH);
}

ErrorRecord CPXException::GetErrorRecord() { return m_Record; }
int CPXException::GetLanguage() { return m_Language; }
void CPXException::SetLanguage(int language) { m_Language = language; }

// Returns whatever WriteErrorLogRecord reports, so FALSE means the record did not reach the log.
BOOL CPXException::WriteErrorLog() { return WriteErrorLogRecord(m_Record); }

// Codes 101 to 607 each have their own text, except 605, which falls to the default like any other
// code.
CString CPXException::PdfLibraryErrorText(int code) {
  switch (code) {
    case 101: return "The Strength parameter passed to the Encrypt function was invalid";
    case 102:
      return "The Permissions parameter passed to the Encrypt function was invalid. Use the EncodePermissions function "
             "to construct a value for this parameter";
    case 103: return "The Encrypt function was used on a document that was already encrypted";
    case 104: return "The Encrypt function failed for an unknown reason";
    case 201: return "The SetInformation function failed because the document is encrypted";
    case 202: return "The Key parameter passed to the SetInformation function was out of range";
    case 301: return "An invalid combination of barcode and option was sent to the DrawBarcode function";
    case 302: return "Non-numeric characters were sent to DrawBarcode using EAN-13";
    case 303: return "The EAN-13 barcode has an invalid checksum character";
    case 401: return "Could not open input file";
    case 402: return "Output file already exists and could not be deleted";
    case 403: return "Could not open output file";
    case 404: return "Invalid password";
    case 405: return "Document is not encrypted";
    case 406: return "Document is already encrypted";
    case 407: return "Invalid encryption strength";
    case 408: return "Invalid permissions";
    case 409: return "Invalid file structure, file is damaged";
    case 410: return "One of the input files is encrypted";
    case 411: return "File not found";
    case 412: return "Invalid page range list";
    case 501: return "The specified FileHandle was invalid";
    case 601: return "The document was not read within the time limit";
    case 602: return "The PDF reader ended abnormally on this document";
    case 603: return "The document needs more memory than the PDF reader may use";
    case 604: return "The PDF reader program could not be started";
    case 606: return "The PDF reader sent more than it was asked for";
    case 607: return "The PDF reader got no processor time for the document within its time bound";
    default: return "Unknow error";
  }
}

// Always writes the log, and never takes its text from errno or the PDF library table.
CPXException_General::CPXException_General(int errorCode, int internalCode, int line, CString module, CString function,
                                           CString text, CString fileOrDirectory)
    : CPXException(errorCode, internalCode, line, std::move(module), std::move(function), std::move(text),
                   std::move(fileOrDirectory), TRUE, FALSE, FALSE) {}

// Unlike the other General constructor, this one leaves writing the log to the caller.
CPXException_General::CPXException_General(CFileException* fileException, int errorCode, int line, CString module,
                                           CString function, BOOL writeLog)
    : CPXException(fileException, errorCode, line, std::move(module), std::move(function), writeLog) {}

CPXException_General::~CPXException_General() = default;
int CPXException_General::GetErrorCode() { return CPXException::GetErrorCode(); }
CString CPXException_General::GetErrorMessage() { return CPXException::GetErrorMessage(); }
ErrorRecord CPXException_General::GetErrorRecord() { return CPXException::GetErrorRecord(); }

// This takes fileOrDirectory before text, the reverse of the base constructor's order, and
// forwards each one to its matching base parameter.
CPXException_Image::CPXException_Image(int errorCode, int internalCode, int line, CString module, CString function,
                                       CString fileOrDirectory, CString text, BOOL writeLog)
    : CPXException(errorCode, internalCode, line, std::move(module), std::move(function), std::move(text),
                   std::move(fileOrDirectory), writeLog, FALSE, FALSE) {}

CPXException_Image::~CPXException_Image() = default;
int CPXException_Image::GetErrorCode() { return CPXException::GetErrorCode(); }
CString CPXException_Image::GetErrorMessage() { return CPXException::GetErrorMessage(); }
ErrorRecord CPXException_Image::GetErrorRecord() { return CPXException::GetErrorRecord(); }

}  // namespace PXEXCEPTION
