// The PDF tool: the text of a PDF file, through the run-time edition of the outside PDF library.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cstring.h"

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
  // Loads the library by name (beside the program first, then wherever the loader looks) and
  // creates an instance; without it the tool is not ready and reads nothing.
  CTool_QuickPDFLib();
  ~CTool_QuickPDFLib();
  CTool_QuickPDFLib(const CTool_QuickPDFLib&) = delete;
  CTool_QuickPDFLib& operator=(const CTool_QuickPDFLib&) = delete;

  // 1 on success (also when the tool is not ready), 0 when the file cannot be opened.
  // The tool holds one open document, so a successful open keeps the tool to the calling
  // thread until its DACloseFile: the open-extract-close sequences of several threads queue.
  int DAOpenFile(CString path, CString password);
  // The text of one page, or of all pages (page -1) joined with CR LF. Document -1: the open one.
  CString DAExtractText(int document, int page, int option);
  // 1 when a document was closed, 0 when there was nothing to close.
  int DACloseFile(int document);

  BOOL IsReady() const { return m_Ready; }

  // The service's stop: from any thread, ends the document being read at once and every
  // later reading. A document cut short this way is no fault of its own: it gets no error
  // record, and its caller leaves it to the next start rather than catalogue it.
  void CancelReading();
  BOOL IsCancelled() const { return m_Cancelled; }

 private:
  struct Library;
  void EndSequence();

  BOOL m_Ready = FALSE;
  std::atomic<BOOL> m_Cancelled{FALSE};
  std::unique_ptr<Library> m_Library;
  int m_Document = -1;
  CString m_Path;  // of the open document, for the error records

  std::mutex m_Sequence;
  std::atomic<std::thread::id> m_SequenceOwner{};
};
