// The PDF tool: the text of a PDF file, through the run-time edition of the outside PDF library.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/ThreadAnnotations.h"
#include "platform/cstring.h"
#include "platform/mutex.h"

// What one document may cost. A small PDF can expand into huge text (a compressed page drawn
// thousands of times); the catalogue keeps only the first 10,000 terms of a text anyway.
// Beyond these limits the text read so far is kept and the error log says which limit to
// raise.
constexpr int PDF_MAX_PAGES = 1000;              // pages read per document
constexpr int PDF_MAX_TEXT_BYTES = 1024 * 1024;  // text kept per document (UTF-8 bytes)
// After a document whose pages gave this much text (wide characters), and after indexing a
// text this large, the freed memory goes back to the system.
constexpr size_t PDF_TRIM_AFTER_BYTES = 4 * 1024 * 1024;
constexpr int TEXT_TRIM_AFTER_BYTES = 256 * 1024;

class CTool_QuickPDFLib {
 public:
  // Loads the library by name (beside the program first, then wherever the loader looks);
  // without it the tool is not ready and reads nothing.
  CTool_QuickPDFLib();
  ~CTool_QuickPDFLib();
  CTool_QuickPDFLib(const CTool_QuickPDFLib&) = delete;
  CTool_QuickPDFLib& operator=(const CTool_QuickPDFLib&) = delete;

  // Each thread reads with a library instance (and so a reader process) of its own: one
  // folder's documents never wait for another folder's. The open document is the calling
  // thread's own.
  // 1 on success (also when the tool is not ready), 0 when the file cannot be opened.
  int DAOpenFile(CString path, CString password);
  // The text of one page, or of all pages (page -1) joined with CR LF. Document -1: the open one.
  CString DAExtractText(int document, int page, int option);
  // 1 when a document was closed, 0 when there was nothing to close.
  int DACloseFile(int document);

  // How a whole document's reading ended.
  enum class Reading {
    Read,        // the text (possibly cut by a limit or a bad document) is in `text`
    Stopped,     // the service's stop cut it short: left to the next start
    ReaderDown,  // the reader program cannot run: to be read again once it can
    Slow,        // the reader was held up on the clock before it spent its processor time:
                 // to be read again later
  };
  // Open, all pages, close. A reader that ends abnormally is given the document once more
  // before the document is taken to be at fault; a reader that cannot run at all leaves the
  // document unread, with one record until the reader runs again.
  Reading ReadDocument(const CString& path, CString& text);

  BOOL IsReady() const { return m_Ready; }

  // True while the reader program could not run and is not to be tried yet: it is tried
  // again after a growing pause (1 s, doubled up to 5 minutes) or as soon as its program
  // file changes. A document met meanwhile waits without costing a try.
  bool ReaderWaits() EXCLUDES(m_DownLock);
  // How long until the reader program is tried again: 0 once it may be (or its program
  // file changed). A thread whose documents wait for it sleeps that long.
  DWORD MillisecondsToNextTry() EXCLUDES(m_DownLock);
  // True from a failed start of the reader program until it runs again.
  bool ReaderDown() const { return m_ReaderDown; }

  // The service's stop: from any thread, ends the document being read at once and every
  // later reading. A document cut short this way is no fault of its own: it gets no error
  // record, and its caller leaves it to the next start rather than catalogue it.
  void CancelReading();
  BOOL IsCancelled() const { return m_Cancelled; }

 private:
  struct Library;
  struct Thread;
  // The calling thread's reading state, made on its first call; nullptr without a library.
  Thread* Mine();
  void NoteReaderStopped(Thread& mine, int code, int page);
  Reading ReadWhole(Thread& mine, const CString& path, CString& text);

  BOOL m_Ready = FALSE;
  std::atomic<BOOL> m_Cancelled{FALSE};
  std::atomic<bool> m_ReaderDown{false};  // an episode of a reader that cannot run
  // When the reader is tried again in that episode.
  platform::Mutex m_DownLock;
  ULONGLONG m_NextTry GUARDED_BY(m_DownLock) = 0;    // on the monotonic clock, ms
  ULONGLONG m_TryPause GUARDED_BY(m_DownLock) = 0;   // ms
  std::string m_DownProgram GUARDED_BY(m_DownLock);  // the program file as it was then
  void NoteReaderDown() EXCLUDES(m_DownLock);
  std::string m_ProgramPath;  // the reader program beside the library
  std::unique_ptr<Library> m_Library;

  platform::Mutex m_ThreadsLock;
  std::map<std::thread::id, std::unique_ptr<Thread>> m_Threads GUARDED_BY(m_ThreadsLock);
};
