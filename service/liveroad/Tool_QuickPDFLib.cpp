// The PDF tool over the run-time edition of the outside PDF library, loaded with dlopen.
#include "service/liveroad/Tool_QuickPDFLib.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <climits>
#include <cwchar>
#include <string>

#include "common/PXException.h"
#include "platform/pdf/pdflib.h"

struct CTool_QuickPDFLib::Library {
  void* module = nullptr;
  int instance = 0;
  decltype(&DPLCreateLibrary) CreateLibrary = nullptr;
  decltype(&DPLReleaseLibrary) ReleaseLibrary = nullptr;
  decltype(&DPLDAOpenFile) OpenFile = nullptr;
  decltype(&DPLDAGetPageCount) GetPageCount = nullptr;
  decltype(&DPLDAFindPage) FindPage = nullptr;
  decltype(&DPLDAExtractPageText) ExtractPageText = nullptr;
  decltype(&DPLDACloseFile) CloseFile = nullptr;
  decltype(&DPLLastErrorCode) LastErrorCode = nullptr;
  decltype(&DPLCancelReading) CancelReading = nullptr;

  ~Library() {
    if (instance && ReleaseLibrary) ReleaseLibrary(instance);
    if (module) dlclose(module);
  }

  int LastError() const { return LastErrorCode ? LastErrorCode(instance) : 0; }
};

namespace {

// The program's own directory comes first, as for a library installed beside the program.
void* LoadBesideProgram() {
  char self[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<size_t>(n));
    path = path.substr(0, path.rfind('/') + 1) + PDFLIB_DLL_NAME;
    if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  }
  return dlopen(PDFLIB_DLL_NAME, RTLD_NOW | RTLD_LOCAL);
}

// Appends at most `room` bytes of a page's text, cut at a character boundary; the page text
// is converted only as far as it can be kept. False when something had to be left out.
bool AppendBounded(CString& text, const wchar_t* page, size_t length, int room) {
  if (length == 0) return true;
  if (room <= 0) return false;
  // Every character takes at least one byte.
  const size_t take = std::min(length, static_cast<size_t>(room));
  std::string utf8 = CString(std::wstring(page, take).c_str()).str();
  bool whole = take == length;
  if (utf8.size() > static_cast<size_t>(room)) {
    size_t cut = static_cast<size_t>(room);
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
    whole = false;
  }
  text += CString(utf8.c_str());
  return whole;
}

// Error codes of the records this tool writes besides the library's own.
constexpr int kPageLimitRecord = 148;
constexpr int kTextLimitRecord = 149;
constexpr int kReaderStoppedRecord = 150;

// The library's reader process failed on the document (time limit, crash, memory cap):
// the rest of the document is lost, and the next one is read by a new process.
bool ReaderStopped(int code) { return code >= PDFLIB_READER_TIMED_OUT && code <= PDFLIB_READER_UNAVAILABLE; }

void RecordReaderStopped(int code, int page, const CString& path) {
  const CString cause = PXEXCEPTION::CPXException::PdfLibraryErrorText(code);
  PXEXCEPTION::CPXException_Image error(kReaderStoppedRecord, code, __LINE__, "CTool_QuickPDFLib", "DAExtractText",
                                        path, "at page " + CString(std::to_string(page).c_str()) + ": " + cause, TRUE);
}

// Each limit records from a line of its own: the error log folds repeats of one line.
void RecordLimit(int code, int line, const CString& path, const CString& what) {
  PXEXCEPTION::CPXException_Image error(code, 0, line, "CTool_QuickPDFLib", "DAExtractText", path, what, TRUE);
}

template <typename F>
bool Resolve(void* module, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(module, name));
  return function != nullptr;
}

}  // namespace

CTool_QuickPDFLib::CTool_QuickPDFLib() {
  auto library = std::make_unique<Library>();
  library->module = LoadBesideProgram();
  if (!library->module) return;
  void* m = library->module;
  bool complete =
      Resolve(m, "DPLCreateLibrary", library->CreateLibrary) &&
      Resolve(m, "DPLReleaseLibrary", library->ReleaseLibrary) && Resolve(m, "DPLDAOpenFile", library->OpenFile) &&
      Resolve(m, "DPLDAGetPageCount", library->GetPageCount) && Resolve(m, "DPLDAFindPage", library->FindPage) &&
      Resolve(m, "DPLDAExtractPageText", library->ExtractPageText) &&
      Resolve(m, "DPLDACloseFile", library->CloseFile) && Resolve(m, "DPLLastErrorCode", library->LastErrorCode) &&
      Resolve(m, "DPLCancelReading", library->CancelReading);
  if (!complete) return;
  library->instance = library->CreateLibrary();
  if (!library->instance) return;
  m_Library = std::move(library);
  m_Ready = TRUE;
}

CTool_QuickPDFLib::~CTool_QuickPDFLib() = default;

int CTool_QuickPDFLib::DAOpenFile(CString path, CString password) {
  if (!m_Ready) return 1;
  // One document handle serves every thread: hold the tool until this sequence closes.
  if (m_SequenceOwner.load() != std::this_thread::get_id()) {
    m_Sequence.lock();
    m_SequenceOwner = std::this_thread::get_id();
  }
  try {
    std::wstring widePath = path.ToWide();
    std::wstring widePassword = password.ToWide();
    m_Document = m_Library->OpenFile(m_Library->instance, widePath.c_str(), widePassword.c_str());
    m_Path = path;
  } catch (...) {
    m_Document = 0;
  }
  if (m_Document != 0) return 1;
  const int code = m_Library->LastError();
  if (code == PDFLIB_READER_CANCELLED) {
    EndSequence();
    return 0;
  }
  // The path in the file field, so that each unreadable file has a record of its own (the
  // log folds repeats of one place and file); the text says why. Line 295 belongs to the
  // system's error text for this record: keep the literal.
  if (ReaderStopped(code))
    RecordReaderStopped(code, 1, path);
  else
    PXEXCEPTION::CPXException error(121, code, 295, "CTool_QuickPDFLib", "DAOpenFile",
                                    PXEXCEPTION::CPXException::PdfLibraryErrorText(code), path, TRUE, FALSE, FALSE);
  EndSequence();
  return 0;
}

CString CTool_QuickPDFLib::DAExtractText(int document, int page, int option) {
  CString text;
  int handle = document == -1 ? m_Document : document;
  if (handle == -1 || page == 0 || !m_Ready || !m_Library) return text;
  Library& lib = *m_Library;
  if (page == -1) {
    size_t produced = 0;  // what the library handed out, before the limits
    try {
      int pages = lib.GetPageCount(lib.instance, handle);
      if (pages > PDF_MAX_PAGES) {
        RecordLimit(kPageLimitRecord, __LINE__, m_Path,
                    "only the first " + CString(std::to_string(PDF_MAX_PAGES).c_str()) + " of " +
                        CString(std::to_string(pages).c_str()) +
                        " pages read: the page limit PDF_MAX_PAGES was reached");
        pages = PDF_MAX_PAGES;
      }
      auto textLimitReached = [&](int at) {
        RecordLimit(kTextLimitRecord, __LINE__, m_Path,
                    "text cut at page " + CString(std::to_string(at).c_str()) + ": the limit of " +
                        CString(std::to_string(PDF_MAX_TEXT_BYTES).c_str()) +
                        " bytes (PDF_MAX_TEXT_BYTES) was reached");
      };
      for (int i = 1; i <= pages; ++i) {
        if (!text.IsEmpty()) {
          if (text.GetLength() + 2 > PDF_MAX_TEXT_BYTES) {
            textLimitReached(i);
            break;
          }
          text += "\r\n";
        }
        int ref = lib.FindPage(lib.instance, handle, i);
        if (ref != 0) {
          const wchar_t* pageText = lib.ExtractPageText(lib.instance, handle, ref, option);
          const int code = lib.LastError();
          if (code == PDFLIB_READER_CANCELLED) break;
          if (ReaderStopped(code)) {
            RecordReaderStopped(code, i, m_Path);
            break;
          }
          const size_t length = pageText ? std::wcslen(pageText) : 0;
          produced += length;
          if (!AppendBounded(text, pageText, length, PDF_MAX_TEXT_BYTES - text.GetLength())) {
            textLimitReached(i);
            break;
          }
        } else {
          // Line 625 belongs to the system's error text for this record: keep the literal.
          PXEXCEPTION::CPXException_Image error(140, lib.LastError(), 625, "CTool_QuickPDFLib", "DAExtractText", m_Path,
                                                "", TRUE);
        }
      }
    } catch (const std::exception& failure) {
      // Line 631 belongs to the system's error text for this record: keep the literal.
      PXEXCEPTION::CPXException_Image error(140, 0, 631, "CTool_QuickPDFLib", "DAExtractText", m_Path,
                                            CString(failure.what()), TRUE);
    } catch (...) {
      // Line 631 belongs to the system's error text for this record: keep the literal.
      PXEXCEPTION::CPXException_Image error(140, 0, 631, "CTool_QuickPDFLib", "DAExtractText", m_Path, "", TRUE);
    }
    // The pages' texts are freed by now; a large one leaves its memory with the allocator.
    if (produced * sizeof(wchar_t) >= PDF_TRIM_AFTER_BYTES) malloc_trim(0);
    return text;
  }
  try {
    if (page <= lib.GetPageCount(lib.instance, handle)) {
      const wchar_t* pageText = lib.ExtractPageText(lib.instance, handle, page, option);
      if (pageText) text = CString(pageText);
    }
  } catch (...) {
    // Line 645 belongs to the system's error text for this record: keep the literal.
    PXEXCEPTION::CPXException_Image error(140, 0, 645, "CTool_QuickPDFLib", "DAExtractText", m_Path, "", TRUE);
    text.Empty();
  }
  return text;
}

int CTool_QuickPDFLib::DACloseFile(int document) {
  int handle = document == -1 ? m_Document : document;
  if (handle == -1 || !m_Ready || !m_Library) return 0;
  try {
    m_Library->CloseFile(m_Library->instance, handle);
  } catch (...) {
    // The text was read before the close: a failed close loses nothing, and the document
    // slot is let go all the same.
  }
  m_Document = -1;
  EndSequence();
  return 1;
}

void CTool_QuickPDFLib::CancelReading() {
  m_Cancelled = TRUE;
  // The library is only released with the tool, after every reading thread has ended.
  if (m_Ready && m_Library) m_Library->CancelReading(m_Library->instance);
}

void CTool_QuickPDFLib::EndSequence() {
  if (m_SequenceOwner.load() != std::this_thread::get_id()) return;
  m_SequenceOwner = std::thread::id();
  m_Sequence.unlock();
}
