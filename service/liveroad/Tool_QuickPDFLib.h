// The PDF tool: the text of a PDF file, through the run-time edition of the outside PDF library.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/cstring.h"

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

 private:
  struct Library;
  void EndSequence();

  BOOL m_Ready = FALSE;
  std::unique_ptr<Library> m_Library;
  int m_Document = -1;

  std::mutex m_Sequence;
  std::atomic<std::thread::id> m_SequenceOwner{};
};
