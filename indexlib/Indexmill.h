// Public face of the index library: catalogue writers, deleters, cleaner and searches.
//
// Handles are untyped; strings cross the boundary as UTF-8 bytes (any byte sequence
// a Linux path may hold survives the trip into a catalogue and back). Every string
// or result the library returns is freed only by the library's matching release call.
// Nothing of the full-text engine shows here: its failures surface as LIndexError.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#define INDEXMILL_API __attribute__((visibility("default")))

// A failure of the full-text engine (lock not obtained in time, catalogue that cannot
// be created or read, query that cannot be parsed, damaged index), raised by the
// writer-side calls of LIndexer and by the cleaner as the engine's own error would be,
// or a step the library refused before the engine could fail on it (codes below).
class INDEXMILL_API LIndexError : public std::runtime_error {
 public:
  LIndexError(int code, const std::string& message);
  ~LIndexError() override;
  // The engine's error number, or one of the library's own refusals below.
  int Code() const { return code_; }

  // The catalogue's file system lacks the room the step may need (see GetWriter).
  static constexpr int kDiskFull = 1001;
  // Another process has the catalogue open for writing or deleting.
  static constexpr int kCatalogueBusy = 1002;
  // The catalogue directory's path is longer than the engine can hold (4,000 bytes).
  static constexpr int kPathTooLong = 1003;
  // The file system refuses writes to the catalogue (no write permission, read-only or
  // immutable directory); callers treat it as they treat a full disk.
  static constexpr int kCatalogueReadOnly = 1004;
  // A write failed after the steps since the last commit outgrew what the writer keeps for
  // a replay (16 MB of text): the rollback lost them, and they are not in the catalogue.
  // The caller adds them again (the service walks the folder by stamp).
  static constexpr int kUncommittedLost = 1005;

 private:
  int code_;
};

class INDEXMILL_API LIndexer {
 public:
  LIndexer();
  ~LIndexer();
  LIndexer(const LIndexer&) = delete;
  LIndexer& operator=(const LIndexer&) = delete;

  // A new writer analyzer (standard analyzer without stop words); never freed.
  void* GetAnalyzer();

  // Catalogue writers: opened (the catalogue is created when missing), then released
  // (commit with optimisation) or closed (commit only).
  //
  // One writer per catalogue: while a writer or deleter of this library is open on a
  // catalogue, its process holds an advisory lock on "indexmill.lock" in the catalogue
  // directory. GetWriter and GetDeleter in another process then fail with
  // LIndexError(kCatalogueBusy); within one process, writers of a catalogue share one
  // engine writer (each release or close commits, the last one closes it). The engine's
  // own lock files are cleared only when that advisory lock is free, that is when the
  // writer that left them is dead. Every call runs under a lock of its catalogue, so any
  // thread may call at any time, a search sees a catalogue either before or after a
  // commit, and a call on one catalogue never waits for another's commit. A catalogue directory path longer than 4,000
  // bytes is refused (LIndexError(kPathTooLong) from GetWriter; nothing found by the others).
  //
  // Full disk: the engine cannot survive a write that fails, so every step that writes
  // (opening, adding, committing, optimising, a deleter's commit) first checks the free
  // space of the catalogue's file system and is refused with LIndexError(kDiskFull) when
  // it lacks room for the most the step may write: 1 MB, plus for a writer's step four
  // times the text added since the last commit (the segment the step may write) and the
  // merges that segment makes due (not the whole catalogue: only the levels of segments
  // that fill up are merged). A refused step has changed nothing. A refused
  // release or close of a writer still ends the caller's use of the handle, but what the
  // writer holds stays in the library: the catalogue's next GetWriter in this process
  // takes that writer up again, and its next commit writes everything. A caller told that
  // the commit failed may add those documents again: the next addition of such a path in
  // this process replaces the documents of that path instead of adding one more, so a path
  // is stored once however its additions are tried again. Such a path is forgotten once a
  // commit lands it and the caller has not tried it again (a refused retry keeps it until a
  // retry goes through); a later addition of it is then a plain one. A refused release
  // of a deleter leaves the deleter open, to be released again later. The check also asks
  // for free inodes, and a catalogue directory that refuses writes (permissions, a
  // read-only or immutable file system) is refused with LIndexError(kCatalogueReadOnly).
  //
  // A write that fails during a step all the same (another process filled the disk, the
  // directory turned read-only, the catalogue was deleted) is caught where the engine
  // writes: the engine writer is rolled back to its last commit and the step fails with
  // kDiskFull, kCatalogueReadOnly or the engine's IO error. The failed step did nothing
  // (try it again); the handle stays usable, and its next step opens an engine writer
  // again and replays the additions and deletions since the last commit, the engine's own
  // commits included (it commits when its buffer fills). Beyond 16 MB of such text they
  // are not kept, and the failing step reports their loss with kUncommittedLost instead.
  // A release or close that fails so is a refused one; the last release or close that
  // fails with another IO error ends the writer and reports kUncommittedLost when the
  // writer held changes since its last commit.
  void* GetWriter(const char* catalogueDirectory);
  void ReleaseWriter(void* writer);
  void CloseWriter(void* writer);
  void FlushWriter(void* writer);

  // Indexes one invoice XML file: 1 when it loaded as XML or is no invoice XML file
  // name, 0 otherwise. A file above 64 MB is not loaded (0): a loaded document takes
  // several times its size in memory.
  int Index(void* writer, const char* filePath);
  // Indexes the invoice XML files of a directory; recursion when recurse is exactly 1.
  void Index(void* writer, const char* directory, int recurse);
  // Adds the document of a file with the caller's text as its content; returns 1.
  int IndexFromContent(void* writer, const char* filePath, const char* text);

  // Catalogue deleters: null when the catalogue holds no index; LIndexError
  // (kCatalogueReadOnly) when this process may not write it, as for GetWriter. While a writer of this
  // process is open on the catalogue, its deleters delete through that writer, so that
  // its next commit cannot bring the deleted documents back; a release commits both.
  void* GetDeleter(const char* catalogueDirectory);
  void ReleaseDeleter(void* deleter);
  void FlushDeleter(void* deleter);
  // Deletes every document of exactly this path at the deleter's next commit.
  void Delete(void* deleter, const char* filePath);

  // Deletes the documents of a folder and of everything below it.
  void DeleteDirectory(const char* catalogueDirectory, const char* folder);
  // Deletes the documents under a folder whose files can no longer be read.
  void Clean(const char* catalogueDirectory, const char* folder);

  // Renews the PDF library instance, when there is one.
  void FlushIndexer();

  // From any thread: ends the reading of every attached PDF of the process at once, and
  // refuses every later one until ResumePdfReading (a service's stop). An invoice whose
  // attachment was cut short this way is not catalogued: Index returns 0.
  static void CancelPdfReading();
  static void ResumePdfReading();

  // Frees the engine's global memory; no engine call may follow in the process.
  static void ClearMemory();

  // Cleaner: walks the documents under a folder one entry at a time. InitCleaner
  // returns the cleaner's deleter (null without entries); the deleter stays the
  // LIndexer's: flush it at will, never release it.
  void* InitCleaner(const char* catalogueDirectory, const char* folder);
  void ReleaseCleaner();
  int GetCleanCount();
  // Deletes the entry's path when force is non-zero or its file cannot be read.
  void Clean(int entry, int force);
  // The entry's path (free with DeleteFileName), or null.
  char* GetCleanerFileName(int entry);
  void DeleteFileName(char* fileName);

 private:
  struct CleanerState;
  void EnsurePdfLibrary();

  int pdfInstance_;        // the PDF library instance, -1 when there is none
  CleanerState* cleaner_;  // built by InitCleaner
  void* cleanerDeleter_;   // the deleter InitCleaner opened
};

class INDEXMILL_API LSearcher {
 public:
  // Paths and stamps of the hits, in hit order (best first); both arrays are null
  // when count is 0 or kSearchFailed. A failed search says why in message, null otherwise:
  // valid UTF-8 (a byte of the query text that is not UTF-8 shows as U+FFFD), one line
  // (line breaks and control characters become spaces), at most 1,000 bytes (a longer one
  // is cut at a character and ends with U+2026). Freed only by ReleaseResult.
  struct Result {
    char** paths;
    char** dates;
    int count;
    char* message;
  };

  LSearcher();
  ~LSearcher();

  // The count of a search that failed before its first hit.
  static constexpr int kSearchFailed = -1;

  // Runs a query (default field content) over a catalogue; never null, never throws.
  // The query text is NFKC-normalised, as document text is, and parsed with the writer's
  // analyzer (no stop words). A search that fails (the text does not parse, the engine
  // fails) returns count kSearchFailed and the reason in the result's message; the library
  // prints nothing. A prefix or wildcard matches any number of terms, each document found
  // with the same score, as does a phrase with a slop that holds a word more than once (each
  // of its words then needs a place of its own in the document). Range bounds and fuzzy
  // words are lowercased as the analyzer lowercased the catalogue, in every script.
  // The engine's parser cannot survive every text, and its lexer reads no more than about
  // 2,000 characters whole, so a text fails unparsed when it holds (once normalised) more
  // than 2,000 characters, more than 100 parentheses open at once, more than 1,000 words,
  // phrases and groups (AND, OR and NOT not counted), more than 16 wildcards ('*' and '?';
  // a run of stars counts once), or a quoted bound in an exclusive range ({...}).
  Result* Search(const char* queryText, const char* catalogueDirectory);
  void ReleaseResult(Result* result);

  // Path lookups (FileExists, Count of a folder, and LIndexer's Delete, DeleteDirectory,
  // Clean and cleaner) compare the exact path, byte for byte: /x/Docs and /x/docs are two
  // folders, and the folder /a/B holds /a/B/c.pdf but not /a/B 2/c.pdf.

  // 1 when the file is catalogued; *modified is 1 when its stamp has changed since.
  int FileExists(const char* filePath, const char* catalogueDirectory, int* modified);
  // Documents of the catalogue.
  int Count(const char* catalogueDirectory);
  // Documents under a folder, or -1 when the folder is empty (yields no query) or the
  // engine fails.
  int Count(const char* catalogueDirectory, const char* folder);
  // Hands every document under a folder (those Count of the folder counts) to `each` with
  // its exact path and stamp, in path order, a path's documents in catalogue order; the
  // number handed, or -1 as Count's -1. Reads no document text and builds no result.
  int VisitFolder(const char* catalogueDirectory, const char* folder,
                  const std::function<void(const char* path, const char* stamp)>& each);
  // 1 when Count of the folder would be above 0, 0 when it would be 0, -1 as Count's -1;
  // it stops at the first document instead of counting them all.
  int HasDocumentsUnder(const char* catalogueDirectory, const char* folder);

  // The file's modification stamp (14 characters); free with ReleaseDate.
  static char* GetModificationTime(const char* filePath);
  // The stamp of a last-write time the caller has read already (seconds since the epoch),
  // as GetModificationTime makes it: a walk that looked at the file asks the disk no more.
  static std::string ModificationTimeOf(long long seconds);
  static void ReleaseDate(char* date);

  // The same as LIndexer::ClearMemory.
  static void ClearMemory();
};
