// The PDF library's side of its reader process: starts the reader program installed
// beside the library, asks it for documents and page texts within a time limit, and ends
// it after a crash, a hang or an over-limit, to start it again for the next document.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pdf/readerprotocol.h"
#include "platform/uniquefd.h"

namespace pdfreader {

class ReaderProcess {
 public:
  ReaderProcess() = default;
  ~ReaderProcess();
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;

  // Each returns PDFLIB_OK or one of the library's error numbers. After a reader failure
  // (PDFLIB_READER_*) the process is gone with every document it held.
  int Open(int document, const std::string& path, const std::string& password, Clock::time_point deadline, int* pages);
  // A document held in memory, its bytes handed to the reader.
  int Load(int document, const std::vector<char>& bytes, const std::string& password, Clock::time_point deadline,
           int* pages);
  // The page's text replaces `text`'s content (at most PDFLIB_MAX_PAGE_CHARS characters).
  int PageText(int document, int page, Clock::time_point deadline, std::wstring& text);
  void Close(int document);

  // From any thread: kills the reader, so that a call waiting on it returns at once, and
  // refuses every later call. Each call then fails with PDFLIB_READER_CANCELLED.
  void Cancel();

  // Counts the processes started: a document opened under another count is gone.
  int Generation() const { return generation_; }

 private:
  bool Start();
  void End();
  int Exchange(const Request& request, const void* payload, Clock::time_point deadline, Reply* reply);
  int Opened(const Request& request, const std::string& payload, Clock::time_point deadline, int* pages);
  int ReceivePage(Clock::time_point deadline, Reply* reply, std::wstring& text);
  int Failed(bool timedOut);

  // Forgets the reader's process id (so that Cancel never signals a reaped one) and returns it.
  pid_t TakePid();

  std::mutex pidMutex_;  // pid_ as Cancel sees it; set and taken under it
  pid_t pid_ = -1;
  pid_t owner_ = 0;  // the process that started the reader
  std::atomic<bool> cancelled_{false};
  UniqueFd socket_;
  int generation_ = 0;
  std::vector<int> pendingCloses_;
  // The first pages of the document opened last, sent along with its opening.
  int prefetchedDocument_ = 0;
  std::map<int, std::wstring> prefetched_;
};

// The per-document time limit: VELTRANE_PDF_TIME_LIMIT seconds when set, else 30 s.
Clock::duration DocumentTimeLimit();

}  // namespace pdfreader
