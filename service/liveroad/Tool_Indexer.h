// The index tool: the service's thin layer over the index library.
#pragma once

#include <memory>

#include "platform/cstring.h"
#include "service/liveroad/KeptDeleter.h"
#include "service/liveroad/Tool_QuickPDFLib.h"

class LIndexer;
class CTool_FileSystem;

class CTool_Indexer {
 public:
  CTool_Indexer();
  // Releases a held writer; the last user of the engine to go frees the engine's global
  // memory (see EngineUse).
  ~CTool_Indexer();
  CTool_Indexer(const CTool_Indexer&) = delete;
  CTool_Indexer& operator=(const CTool_Indexer&) = delete;

  // The writer held, opened on the catalogue when none is held yet.
  void* GetWriter(CString catalogue);
  // Optimise and close the writer held.
  void ReleaseWriter();
  // Close the writer held without optimising.
  void CloseWriter();
  // Commit: release the writer held and open a fresh one; nothing when none is held.
  void CommitWriter(CString catalogue);

  // 1 for a ".XML" or ".PDF" file (any letter case) whose name does not end in ".PX$" before it.
  int IsDocument(CString path);
  // Indexes one document with the held writer: a PDF with the text the PDF tool reads (empty
  // when it cannot), anything else through the library's invoice XML indexing. A file gone
  // by the end of its reading adds nothing.
  int IndexDocument(CString path, CString catalogue, CTool_QuickPDFLib* pdfTool);
  // Deletes the document through a deleter of its own. One whose deletion or release the
  // catalogue refused stays open in the index library, holding the catalogue against other
  // processes: the tool keeps it, and releases it first at the next deletion (or when it goes).
  void DeleteDocument(CString path, CString catalogue);

  int FileExists(CString path, CString catalogue, int* modified);
  int Count(CString catalogue);
  int Count(CString catalogue, CString folder);
  // 1, 0 or -1 as Count of the folder is above 0, 0 or -1, without counting them all.
  int HasDocumentsUnder(CString catalogue, CString folder);

  void* InitCleaner(CString catalogue, CString folder);
  int GetCleanCount();
  char* GetCleanerFileName(int entry);
  void DeleteFileName(char* name);
  void Clean(int entry, int force);
  void ReleaseCleaner();
  void FlushDeleter(void* deleter);

  // The text of a PDF file through the PDF tool: open, all pages joined with CR LF, close.
  // Empty when there is no tool or the file cannot be opened. Stopped when the service's
  // stop cut the reading short: the caller catalogues nothing, the next start's walk reads
  // it. ReaderDown when the reader program cannot run: the caller catalogues nothing and
  // has the document read again later.
  static CTool_QuickPDFLib::Reading ReadPdfText(const CString& path, CTool_QuickPDFLib* pdfTool, CString& text);
  // Queues a PDF that the reader could not read for the folder's flush thread.
  void LeaveForTheReader(const CString& path, const CString& catalogue, CTool_QuickPDFLib* pdfTool);

  // TRUE when the path names a regular file itself, not through a link: only such a file is
  // read as a document (a link could hand out a file its reader may not see; a FIFO or a
  // device would block or never end). A path that is gone gives FALSE.
  static BOOL IsRegularFile(const CString& path);

  // After a large text was indexed, the memory its copies took goes back to the system, so
  // that one large document does not raise the service's size for good.
  static void ReleaseMemoryAfter(const CString& text);

  // A thread that calls the index library through objects of its own (a flush thread) holds
  // one for as long as it runs: the engine's global memory, which no engine call may follow,
  // is freed by the last index tool to go, and only when no such thread runs any more.
  class EngineUse {
   public:
    EngineUse();
    ~EngineUse();
    EngineUse(const EngineUse&) = delete;
    EngineUse& operator=(const EngineUse&) = delete;
  };
  // TRUE once the engine's global memory was freed.
  static bool EngineMemoryFreed();

  // Why a document could not be indexed, for the log line that says so: the system's error,
  // a link or special file, a size beyond the limit, or the XML reader's message. Empty when
  // nothing wrong can be seen from here.
  static CString WhyNotIndexed(const CString& path);

 private:
  std::unique_ptr<LIndexer> m_Indexer;
  std::unique_ptr<CTool_FileSystem> m_FileSystem;
  void* m_Writer = nullptr;
  KeptDeleter m_KeptDeleter;  // see DeleteDocument
};
