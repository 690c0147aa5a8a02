// The PDF tool over the run-time edition of the outside PDF library, loaded with dlopen.
#include "service/liveroad/Tool_QuickPDFLib.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <string>

#include "common/PXException.h"
#include "platform/pdf/pdflib.h"
#include "platform/sync.h"
#include "service/ActivityLog.h"

struct CTool_QuickPDFLib::Library {
  void* module = nullptr;
  decltype(&DPLCreateLibrary) CreateLibrary = nullptr;
  decltype(&DPLReleaseLibrary) ReleaseLibrary = nullptr;
  decltype(&DPLDAOpenFile) OpenFile = nullptr;
  decltype(&DPLDAGetPageCount) GetPageCount = nullptr;
  decltype(&DPLDAFindPage) FindPage = nullptr;
  decltype(&DPLDAExtractPageText) ExtractPageText = nullptr;
  decltype(&DPLDACloseFile) CloseFile = nullptr;
  decltype(&DPLLastErrorCode) LastErrorCode = nullptr;
  decltype(&DPLCancelReading) CancelReading = nullptr;
  decltype(&DPLSetTimeLimit) SetTimeLimit = nullptr;

  ~Library() {
    if (module) dlclose(module);
  }
};

// One thread's instance of the library and its open document.
struct CTool_QuickPDFLib::Thread {
  int instance = 0;
  int document = -1;
  CString path;  // of the open document, for the error records
  // Set by ReadDocument: the reader's failure on this document, and whether a first
  // abnormal end goes unrecorded (the document is read once more).
  int readerFault = 0;
  bool whole = false;
  bool retryOnEnd = false;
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
bool ReaderStopped(int code) {
  return (code >= PDFLIB_READER_TIMED_OUT && code <= PDFLIB_READER_UNAVAILABLE) || code == PDFLIB_READER_OVERSPOKE ||
         code == PDFLIB_READER_HELD_UP;
}

void RecordReaderStopped(int code, int page, const CString& path) {
  const CString cause = PXEXCEPTION::CPXException::PdfLibraryErrorText(code);
  PXEXCEPTION::CPXException_Image error(kReaderStoppedRecord, code, __LINE__, "CTool_QuickPDFLib", "DAExtractText",
                                        path, "at page " + CString(std::to_string(page).c_str()) + ": " + cause, TRUE);
}

// Each limit records from a line of its own: the error log folds repeats of one line.
void RecordLimit(int code, int line, const CString& path, const CString& what) {
  PXEXCEPTION::CPXException_Image error(code, 0, line, "CTool_QuickPDFLib", "DAExtractText", path, what, TRUE);
}

// What tells one program file from another: its identity, times and mode.
std::string ProgramSignature(const std::string& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
         std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

// The reader program, installed beside the library.
std::string ProgramBeside(void* function) {
  Dl_info info{};
  if (!::dladdr(function, &info) || !info.dli_fname) return "pdftextkit-reader";
  const std::string library = info.dli_fname;
  return library.substr(0, library.rfind('/') + 1) + "pdftextkit-reader";
}

constexpr ULONGLONG kFirstTryPauseMs = 1000;
constexpr ULONGLONG kLongestTryPauseMs = 5 * 60 * 1000;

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
      Resolve(m, "DPLCancelReading", library->CancelReading) && Resolve(m, "DPLSetTimeLimit", library->SetTimeLimit);
  if (!complete) return;
  // An instance costs nothing until it reads: each thread makes its own on its first call.
  const int probe = library->CreateLibrary();
  if (!probe) return;
  library->ReleaseLibrary(probe);
  m_ProgramPath = ProgramBeside(reinterpret_cast<void*>(library->OpenFile));
  m_Library = std::move(library);
  m_Ready = TRUE;
}

CTool_QuickPDFLib::~CTool_QuickPDFLib() {
  if (!m_Library) return;
  platform::MutexLock lock(m_ThreadsLock);
  for (const auto& [id, thread] : m_Threads)
    if (thread->instance) m_Library->ReleaseLibrary(thread->instance);
  m_Threads.clear();
}

bool CTool_QuickPDFLib::ReaderWaits() {
  if (!m_ReaderDown) return false;
  platform::MutexLock lock(m_DownLock);
  if (GetTickCount64() >= m_NextTry) return false;
  return ProgramSignature(m_ProgramPath) == m_DownProgram;
}

DWORD CTool_QuickPDFLib::MillisecondsToNextTry() {
  if (!ReaderWaits()) return 0;
  platform::MutexLock lock(m_DownLock);
  const ULONGLONG now = GetTickCount64();
  return m_NextTry > now ? static_cast<DWORD>(m_NextTry - now) : 0;
}

void CTool_QuickPDFLib::NoteReaderDown() {
  platform::MutexLock lock(m_DownLock);
  m_TryPause = m_TryPause == 0 ? kFirstTryPauseMs : std::min(m_TryPause * 2, kLongestTryPauseMs);
  m_NextTry = GetTickCount64() + m_TryPause;
  m_DownProgram = ProgramSignature(m_ProgramPath);
}

CTool_QuickPDFLib::Thread* CTool_QuickPDFLib::Mine() {
  if (!m_Ready || !m_Library) return nullptr;
  platform::MutexLock lock(m_ThreadsLock);
  std::unique_ptr<Thread>& mine = m_Threads[std::this_thread::get_id()];
  if (!mine) {
    auto made = std::make_unique<Thread>();
    made->instance = m_Library->CreateLibrary();
    if (!made->instance) {
      m_Threads.erase(std::this_thread::get_id());
      return nullptr;
    }
    // A thread that comes after the stop reads nothing either.
    if (m_Cancelled) m_Library->CancelReading(made->instance);
    mine = std::move(made);
  }
  return mine.get();
}

void CTool_QuickPDFLib::NoteReaderStopped(Thread& mine, int code, int page) {
  mine.readerFault = code;
  // Left to ReadDocument: an abnormal end is tried once more, a reader that cannot run
  // has one record per episode, and a reader held up reads the document again later.
  if ((mine.retryOnEnd && code == PDFLIB_READER_ENDED) ||
      (mine.whole && (code == PDFLIB_READER_UNAVAILABLE || code == PDFLIB_READER_HELD_UP)))
    return;
  RecordReaderStopped(code, page, mine.path);
}

int CTool_QuickPDFLib::DAOpenFile(CString path, CString password) {
  if (!m_Ready) return 1;
  Thread* mine = Mine();
  if (!mine) return 1;
  Library& lib = *m_Library;
  mine->path = path;
  try {
    std::wstring widePath = path.ToWide();
    std::wstring widePassword = password.ToWide();
    mine->document = lib.OpenFile(mine->instance, widePath.c_str(), widePassword.c_str());
  } catch (...) {
    mine->document = 0;
  }
  if (mine->document != 0) return 1;
  const int code = lib.LastErrorCode(mine->instance);
  if (code == PDFLIB_READER_CANCELLED) return 0;
  // The path in the file field, so that each unreadable file has a record of its own (the
  // log folds repeats of one place and file); the text says why. Line 295 belongs to the
  // system's error text for this record: keep the literal.
  if (ReaderStopped(code))
    NoteReaderStopped(*mine, code, 1);
  else
    PXEXCEPTION::CPXException error(121, code, 295, "CTool_QuickPDFLib", "DAOpenFile",
                                    PXEXCEPTION::CPXException::PdfLibraryErrorText(code), path, TRUE, FALSE, FALSE);
  return 0;
}

CString CTool_QuickPDFLib::DAExtractText(int document, int page, int option) {
  CString text;
  Thread* mine = m_Ready ? Mine() : nullptr;
  if (!mine) return text;
  const int handle = document == -1 ? mine->document : document;
  if (handle == -1 || page == 0) return text;
  Library& lib = *m_Library;
  const int instance = mine->instance;
  if (page == -1) {
    size_t produced = 0;  // what the library handed out, before the limits
    try {
      const int pages = lib.GetPageCount(instance, handle);
      const int toRead = std::min(pages, PDF_MAX_PAGES);
      auto textLimitReached = [&](int at) {
        RecordLimit(kTextLimitRecord, __LINE__, mine->path,
                    "text cut at page " + CString(std::to_string(at).c_str()) + ": the limit of " +
                        CString(std::to_string(PDF_MAX_TEXT_BYTES).c_str()) +
                        " bytes (PDF_MAX_TEXT_BYTES) was reached");
      };
      int read = 0;  // pages read to their end
      bool stopped = false;
      for (int i = 1; i <= toRead && !stopped; ++i) {
        if (!text.IsEmpty()) {
          if (text.GetLength() + 2 > PDF_MAX_TEXT_BYTES) {
            textLimitReached(i);
            stopped = true;
            break;
          }
          text += "\r\n";
        }
        int ref = lib.FindPage(instance, handle, i);
        if (ref != 0) {
          const wchar_t* pageText = lib.ExtractPageText(instance, handle, ref, option);
          const int code = lib.LastErrorCode(instance);
          if (code == PDFLIB_READER_CANCELLED) break;
          if (ReaderStopped(code)) {
            NoteReaderStopped(*mine, code, i);
            stopped = true;
            break;
          }
          const size_t length = pageText ? std::wcslen(pageText) : 0;
          produced += length;
          if (!AppendBounded(text, pageText, length, PDF_MAX_TEXT_BYTES - text.GetLength())) {
            textLimitReached(i);
            stopped = true;
            break;
          }
        } else {
          // Line 625 belongs to the system's error text for this record: keep the literal.
          PXEXCEPTION::CPXException_Image error(140, lib.LastErrorCode(instance), 625, "CTool_QuickPDFLib",
                                                "DAExtractText", mine->path, "", TRUE);
        }
        read = i;
      }
      // The page limit is named only when it is what ended the reading.
      if (!stopped && read == PDF_MAX_PAGES && pages > PDF_MAX_PAGES)
        RecordLimit(kPageLimitRecord, __LINE__, mine->path,
                    "only the first " + CString(std::to_string(read).c_str()) + " of " +
                        CString(std::to_string(pages).c_str()) +
                        " pages read: the page limit PDF_MAX_PAGES was reached");
    } catch (const std::exception& failure) {
      // Line 631 belongs to the system's error text for this record: keep the literal.
      PXEXCEPTION::CPXException_Image error(140, 0, 631, "CTool_QuickPDFLib", "DAExtractText", mine->path,
                                            CString(failure.what()), TRUE);
    } catch (...) {
      // Line 631 belongs to the system's error text for this record: keep the literal.
      PXEXCEPTION::CPXException_Image error(140, 0, 631, "CTool_QuickPDFLib", "DAExtractText", mine->path, "", TRUE);
    }
    // The pages' texts are freed by now; a large one leaves its memory with the allocator.
    if (produced * sizeof(wchar_t) >= PDF_TRIM_AFTER_BYTES) malloc_trim(0);
    return text;
  }
  try {
    if (page <= lib.GetPageCount(instance, handle)) {
      const wchar_t* pageText = lib.ExtractPageText(instance, handle, page, option);
      if (pageText) text = CString(pageText);
    }
  } catch (...) {
    // Line 645 belongs to the system's error text for this record: keep the literal.
    PXEXCEPTION::CPXException_Image error(140, 0, 645, "CTool_QuickPDFLib", "DAExtractText", mine->path, "", TRUE);
    text.Empty();
  }
  return text;
}

int CTool_QuickPDFLib::DACloseFile(int document) {
  Thread* mine = m_Ready ? Mine() : nullptr;
  if (!mine) return 0;
  const int handle = document == -1 ? mine->document : document;
  if (handle == -1) return 0;
  try {
    m_Library->CloseFile(mine->instance, handle);
  } catch (...) {
    // The text was read before the close: a failed close loses nothing, and the document
    // slot is let go all the same.
  }
  mine->document = -1;
  return 1;
}

CTool_QuickPDFLib::Reading CTool_QuickPDFLib::ReadDocument(const CString& path, CString& text) {
  text.Empty();
  if (m_Cancelled) return Reading::Stopped;
  Thread* mine = m_Ready ? Mine() : nullptr;
  if (!mine) return Reading::Read;  // no library: the document is catalogued by its name
  if (ReaderWaits()) return Reading::ReaderDown;
  mine->whole = true;
  const Reading reading = ReadWhole(*mine, path, text);
  mine->whole = false;
  return reading;
}

CTool_QuickPDFLib::Reading CTool_QuickPDFLib::ReadWhole(Thread& mine, const CString& path, CString& text) {
  for (int attempt = 1;; ++attempt) {
    mine.readerFault = 0;
    mine.retryOnEnd = attempt == 1;
    text.Empty();
    if (DAOpenFile(path, "") != 0) text = DAExtractText(-1, -1, 7);
    DACloseFile(-1);
    const int fault = mine.readerFault;
    mine.retryOnEnd = false;
    if (m_Cancelled) {
      text.Empty();
      return Reading::Stopped;
    }
    // Killed from outside (another process, the memory killer) or crashed on this very
    // document: a new reader tells which.
    if (fault == PDFLIB_READER_ENDED && attempt == 1) continue;
    // The reader got no processor time for it (blocked, a busy machine): the document is no
    // less readable for it, and is read again later.
    if (fault == PDFLIB_READER_HELD_UP) {
      text.Empty();
      LogMessage("Reading of " + path + " held up before its processor time was spent: read again later");
      return Reading::Slow;
    }
    if (fault == PDFLIB_READER_UNAVAILABLE) {
      text.Empty();
      NoteReaderDown();
      if (!m_ReaderDown.exchange(true))
        RecordLimit(
            kReaderStoppedRecord, __LINE__, path,
            PXEXCEPTION::CPXException::PdfLibraryErrorText(fault) + ": PDF files are left unread until it runs again");
      return Reading::ReaderDown;
    }
    if (m_ReaderDown.exchange(false)) {
      {
        platform::MutexLock lock(m_DownLock);
        m_TryPause = 0;
        m_NextTry = 0;
      }
      LogMessage("The PDF reader runs again: the PDF files left unread are read now");
    }
    return Reading::Read;
  }
}

void CTool_QuickPDFLib::CancelReading() {
  m_Cancelled = TRUE;
  // The library is only released with the tool, after every reading thread has ended.
  if (!m_Ready || !m_Library) return;
  platform::MutexLock lock(m_ThreadsLock);
  for (const auto& [id, thread] : m_Threads) m_Library->CancelReading(thread->instance);
}
