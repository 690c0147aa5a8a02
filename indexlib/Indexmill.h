// Public face of the index library: catalogue writers, deleters, the cleaner and searches.
//
// Everything crosses this boundary as untyped handles and byte strings (UTF-8, the system
// code page here); nothing of the full-text engine shows. Strings that the library hands
// back are freed only by the matching release call of the library.
#pragma once

#if defined(INDEXMILL_BUILDING)
#define INDEXMILL_API __attribute__((visibility("default")))
#else
#define INDEXMILL_API
#endif

// Writes catalogues: writers and deleters on a catalogue directory, documents made from a
// caller's text or from invoice XML files, deletion by path, and the catalogue cleaner.
// One object is used by one thread at a time; handles are not tied to the object.
class INDEXMILL_API LIndexer {
 public:
  LIndexer();
  ~LIndexer();
  LIndexer(const LIndexer&) = delete;
  LIndexer& operator=(const LIndexer&) = delete;

  // A new analyzer of the kind every document is tokenized with. Never freed by the library.
  void* GetAnalyzer();

  // Opens (creating it when needed) the catalogue in a directory; clears a lock left behind.
  void* GetWriter(char* directory);
  // Optimises, commits and frees the writer.
  void ReleaseWriter(void* writer);
  // Commits and frees the writer without optimising.
  void CloseWriter(void* writer);
  // Optimises, leaving the writer open.
  void FlushWriter(void* writer);

  // Indexes one invoice XML file. 1 when the file loaded as XML or is no invoice XML
  // file name, 0 otherwise.
  int Index(void* writer, char* path);
  // Indexes the invoice XML files of a directory; walks sub-directories when recursion is 1.
  void Index(void* writer, char* directory, int recursion);
  // Adds the document of a file with the given text as its content. Returns 1.
  int IndexFromContent(void* writer, char* path, char* text);

  // A deleter on an existing catalogue, or null when the directory holds none.
  void* GetDeleter(char* directory);
  // Commits pending deletions and frees the deleter; nothing for null.
  void ReleaseDeleter(void* deleter);
  // Commits pending deletions; nothing for null.
  void FlushDeleter(void* deleter);
  // Deletes every document of exactly this path (at the next commit); nothing for null.
  void Delete(void* deleter, char* path);
  // Deletes the documents of a folder and of everything below it.
  void DeleteDirectory(char* directory, char* folder);
  // Deletes the documents below a folder whose files can no longer be read, in one call.
  void Clean(char* directory, char* folder);

  // Renews the PDF reader that this object uses for PDFs embedded in invoice XML files.
  void FlushIndexer();
  // Frees the engine's global memory. Once, after every other call of the process.
  static void ClearMemory();

  // Cleaner: walks the documents below a folder one entry at a time. Returns the deleter it
  // opened (the object keeps it: flush it, never release it), or null when there is no entry.
  void* InitCleaner(char* directory, char* folder);
  // Commits the cleaner's deletions and frees its state.
  void ReleaseCleaner();
  int GetCleanCount();
  // Deletes entry `entry` when its file cannot be read, or always when `force` is not 0.
  void Clean(int entry, int force);
  // The entry's path as a new string (free it with DeleteFileName), or null.
  char* GetCleanerFileName(int entry);
  void DeleteFileName(char* name);

 private:
  struct Cleaner;
  int m_pdfLibrary = -1;  // outside PDF library instance, -1 when there is none
  Cleaner* m_cleaner = nullptr;
  void* m_cleanerDeleter = nullptr;
};

// Reads catalogues. Holds no state: any number of threads may use it at once.
class INDEXMILL_API LSearcher {
 public:
  // Hits of a search: paths[i] and dates[i] belong to hit i, best score first.
  // Both arrays are null when count is 0. Freed only by ReleaseResult.
  struct Result {
    char** paths = nullptr;
    char** dates = nullptr;
    int count = 0;
  };

  LSearcher();
  ~LSearcher();

  // Runs a query (default field "content") and returns every hit; never null, never throws.
  Result* Search(char* query, char* directory);
  void ReleaseResult(Result* result);

  // 1 when the file is catalogued; *modified is 1 when its stamp has changed since.
  int FileExists(char* path, char* directory, int* modified);
  // Number of documents in the catalogue.
  int Count(char* directory);
  // Number of documents of a folder and everything below it; -1 on failure.
  int Count(char* directory, char* folder);

  // The file's modification stamp, 14 characters; free it with ReleaseDate.
  static char* GetModificationTime(const char* path);
  static void ReleaseDate(char* date);
  // The same as LIndexer::ClearMemory.
  static void ClearMemory();
};
