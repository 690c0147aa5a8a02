// The index tool: document test, indexing and deletion of one document, queries and the cleaner.
#include "service/liveroad/Tool_Indexer.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "common/Tool_FileSystem.h"
#include "indexlib/Indexmill.h"
#include "platform/dirwatch/DirectoryChanges.h"
#include "platform/safefile.h"
#include "platform/xmldom.h"
#include "service/ActivityLog.h"
#include "service/liveroad/IndexWriterRegistry.h"
#include "service/liveroad/IndexWriterToRelease.h"
#include "service/liveroad/Tool_QuickPDFLib.h"

namespace {

// The library takes its strings as char*; it does not write to them.
char* Ansi(const CString& text) { return const_cast<char*>(text.GetString()); }

std::atomic<bool> g_MemoryCleared{false};
// Index tools alive and flush threads running: the engine's users.
std::atomic<int> g_EngineUsers{0};

}  // namespace

CTool_Indexer::CTool_Indexer()
    : m_Indexer(std::make_unique<LIndexer>()), m_FileSystem(std::make_unique<CTool_FileSystem>()) {
  ++g_EngineUsers;
}

CTool_Indexer::EngineUse::EngineUse() { ++g_EngineUsers; }

// A flush thread never frees the memory itself: the thread that tears its entry down may
// still close the entry's writer after it.
CTool_Indexer::EngineUse::~EngineUse() { --g_EngineUsers; }

bool CTool_Indexer::EngineMemoryFreed() { return g_MemoryCleared; }

CTool_Indexer::~CTool_Indexer() {
  m_KeptDeleter.ReleaseAtEnd(*m_Indexer);
  ReleaseWriter();
  m_Indexer.reset();
  m_FileSystem.reset();
  if (g_EngineUsers.fetch_sub(1) == 1 && !g_MemoryCleared.exchange(true)) LIndexer::ClearMemory();
}

void* CTool_Indexer::GetWriter(CString catalogue) {
  if (!m_Writer) m_Writer = m_Indexer->GetWriter(Ansi(catalogue));
  return m_Writer;
}

void CTool_Indexer::ReleaseWriter() {
  if (!m_Writer) return;
  void* writer = m_Writer;
  m_Writer = nullptr;
  m_Indexer->ReleaseWriter(writer);
}

void CTool_Indexer::CloseWriter() {
  if (!m_Writer) return;
  void* writer = m_Writer;
  m_Writer = nullptr;
  m_Indexer->CloseWriter(writer);
}

void CTool_Indexer::CommitWriter(CString catalogue) {
  if (!m_Writer) return;
  ReleaseWriter();
  m_Writer = m_Indexer->GetWriter(Ansi(catalogue));
}

int CTool_Indexer::IsDocument(CString path) {
  CString extension = m_FileSystem->GetExtension(path);
  extension.MakeUpper();
  if (extension != ".XML" && extension != ".PDF") return 0;
  CString inner = m_FileSystem->GetExtension(m_FileSystem->GetPathWithoutExtension(path));
  inner.MakeUpper();
  return inner == ".PX$" ? 0 : 1;
}

CTool_QuickPDFLib::Reading CTool_Indexer::ReadPdfText(const CString& path, CTool_QuickPDFLib* pdfTool, CString& text) {
  text.Empty();
  if (!pdfTool) return CTool_QuickPDFLib::Reading::Read;
  const bool stopBegun = pdfTool->IsCancelled();  // nothing more is read
  const CTool_QuickPDFLib::Reading reading = pdfTool->ReadDocument(path, text);
  if (reading == CTool_QuickPDFLib::Reading::Stopped && !stopBegun)
    LogMessage("Reading of " + path + " ended by the stop: left to the next start");
  return reading;
}

BOOL CTool_Indexer::IsRegularFile(const CString& path) {
  struct stat st {};
  return ::lstat(path.GetString(), &st) == 0 && S_ISREG(st.st_mode) ? TRUE : FALSE;
}

void CTool_Indexer::ReleaseMemoryAfter(const CString& text) {
  if (text.GetLength() >= TEXT_TRIM_AFTER_BYTES) malloc_trim(0);
}

CString CTool_Indexer::WhyNotIndexed(const CString& path) {
  struct stat st {};
  if (::lstat(path.GetString(), &st) != 0) return CString(std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return "a symbolic link, never followed";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  {
    UniqueFd probe = safefile::OpenRegular(path.str(), O_RDONLY);
    if (!probe) return CString(std::strerror(errno));
  }
  CTool_FileSystem fileSystem;
  if (fileSystem.GetExtension(path).CompareNoCase(".XML") != 0) return CString();
  // Parsed again only to name the fault; a file too large to parse is named by its size.
  constexpr off_t kLargestParsedForCause = 64ll << 20;
  if (st.st_size > kLargestParsedForCause)
    return "the file holds " + CString(std::to_string(st.st_size).c_str()) + " bytes, more than an invoice XML may";
  platform::xml::Document document;
  if (!document.Load(path.GetString())) return document.ParseError();
  return "not an invoice XML file";
}

// The folder's flush thread reads the document once the reader runs again.
void CTool_Indexer::LeaveForTheReader(const CString& path, const CString& catalogue, CTool_QuickPDFLib* pdfTool) {
  // As the watch queues a change: the entry (and its flush thread) made when missing; the
  // folder start, which holds the catalogue now, wakes the thread when it is done.
  if (IndexWriterRegistry::Entry* entry =
          IndexWriterRegistry::Instance().GetOrCreate(catalogue, TRUE, catalogue, this, FALSE, FALSE, nullptr))
    entry->PushEvent(path, FILE_ACTION_ADDED, catalogue, this, m_FileSystem.get(), pdfTool);
}

int CTool_Indexer::IndexDocument(CString path, CString catalogue, CTool_QuickPDFLib* pdfTool) {
  // Like a file that is no invoice: nothing added, nothing to report.
  if (!IsRegularFile(path)) return 1;
  void* writer = GetWriter(catalogue);
  if (m_FileSystem->GetExtension(path).CompareNoCase(".PDF") == 0) {
    CString text;
    switch (ReadPdfText(path, pdfTool, text)) {
      case CTool_QuickPDFLib::Reading::Read: break;
      case CTool_QuickPDFLib::Reading::Stopped: return 0;
      // The reader cannot run, or was held up on the clock: read again later.
      case CTool_QuickPDFLib::Reading::ReaderDown:
      case CTool_QuickPDFLib::Reading::Slow: LeaveForTheReader(path, catalogue, pdfTool); return 0;
    }
    // Gone while it was read: its document would have no file and no stamp.
    if (!IsRegularFile(path)) return 1;
    int result = m_Indexer->IndexFromContent(writer, Ansi(path), Ansi(text));
    ReleaseMemoryAfter(text);
    return result;
  }
  return m_Indexer->Index(writer, Ansi(path));
}

void CTool_Indexer::DeleteDocument(CString path, CString catalogue) {
  if (IsDocument(path) != 1) return;
  m_KeptDeleter.Release(*m_Indexer);
  if (void* deleter = m_Indexer->GetDeleter(Ansi(catalogue))) m_KeptDeleter.DeleteThrough(*m_Indexer, deleter, path);
}

int CTool_Indexer::FileExists(CString path, CString catalogue, int* modified) {
  LSearcher searcher;
  int ignored = 0;
  return searcher.FileExists(Ansi(path), Ansi(catalogue), modified ? modified : &ignored);
}

int CTool_Indexer::Count(CString catalogue) {
  LSearcher searcher;
  return searcher.Count(Ansi(catalogue));
}

int CTool_Indexer::Count(CString catalogue, CString folder) {
  LSearcher searcher;
  return searcher.Count(Ansi(catalogue), Ansi(folder));
}

int CTool_Indexer::HasDocumentsUnder(CString catalogue, CString folder) {
  LSearcher searcher;
  return searcher.HasDocumentsUnder(Ansi(catalogue), Ansi(folder));
}

void* CTool_Indexer::InitCleaner(CString catalogue, CString folder) {
  return m_Indexer->InitCleaner(Ansi(catalogue), Ansi(folder));
}

int CTool_Indexer::GetCleanCount() { return m_Indexer->GetCleanCount(); }

char* CTool_Indexer::GetCleanerFileName(int entry) { return m_Indexer->GetCleanerFileName(entry); }

void CTool_Indexer::DeleteFileName(char* name) { m_Indexer->DeleteFileName(name); }

void CTool_Indexer::Clean(int entry, int force) { m_Indexer->Clean(entry, force); }

void CTool_Indexer::ReleaseCleaner() { m_Indexer->ReleaseCleaner(); }

void CTool_Indexer::FlushDeleter(void* deleter) {
  if (deleter) m_Indexer->FlushDeleter(deleter);
}
