// Private to the index library: the engine's headers and the helpers every catalogue call shares.
#pragma once

#include <CLucene.h>

#include "indexlib/EngineText.h"
#include "indexlib/Indexmill.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace indexmill {

using lucene::analysis::Analyzer;
using lucene::document::Document;
using lucene::document::Field;
using lucene::index::IndexReader;
using lucene::index::IndexWriter;
using lucene::index::Term;
using lucene::search::Hits;
using lucene::search::IndexSearcher;
using lucene::search::Query;

// Field names of a catalogue document.
inline constexpr const wchar_t* kFieldPathUnTokenized = L"pathUnTokenized";
inline constexpr const wchar_t* kFieldPath = L"path";
inline constexpr const wchar_t* kFieldModificationDate = L"modificationDate";
inline constexpr const wchar_t* kFieldContent = L"content";

// Every engine call of the library runs under the lock of its catalogue, taken at the
// library's edge: the engine's shared directory object of a catalogue races when one
// thread closes it while another opens it, and a reader must see a catalogue either
// before or after a commit. Catalogues share nothing, so a call on one never waits for
// another's commit. Recursive, since public calls use one another; a call holds one
// catalogue's lock at a time.
[[nodiscard]] std::unique_lock<std::recursive_mutex> LockCatalogue(const std::string& directory);
inline std::unique_lock<std::recursive_mutex> LockCatalogue(const char* directory) {
  return LockCatalogue(std::string(directory ? directory : ""));
}
// The directory's canonical form: one name per catalogue, however the caller spells it.
std::string CatalogueKey(const std::string& directory);
// The lock LockCatalogue takes for the catalogue of that key; it lives as long as the
// process, so a writer keeps it and spares each document the key's canonical path.
std::recursive_mutex& CatalogueLockOf(const std::string& key);

struct CatalogueSlot;
struct WriterHandle;

// Every document is tokenized, and every query parsed, with this: the standard analyzer
// without stop words, so that a phrase holding one matches what was indexed.
std::unique_ptr<Analyzer> NewWriterAnalyzer();

// True when the directory holds a catalogue (its segments file is present).
bool IndexExists(const char* directory);
// Removes the catalogue's lock when anyone holds it (a directory that refuses writes keeps
// it); true when it was held.
bool ClearLocks(const char* directory);

// Path lookups, built as query objects on the exact stored path (`pathUnTokenized`), never
// as text for the query parser: a path names one file or folder byte for byte, whatever
// its length, letter case or punctuation. Catalogues of every age hold that field.
// The documents of exactly this file; null for a null or empty path.
std::unique_ptr<Query> FileQuery(const char* path);
// The documents of a folder and everything below it (and of a file of exactly that path);
// null for a null or empty folder, which yields no query.
std::unique_ptr<Query> FolderQuery(const char* folder);
// The documents FolderQuery would find (not deleted), read from the exact path terms, so no
// stored document is read: each with its exact path, those of the folder's own path first,
// then term by term in path order, each term's in catalogue order. `visit` returns false to
// stop; the call returns false when it did. Nothing for a null or empty folder.
bool VisitDocumentsUnder(IndexReader& reader, const char* folder,
                         const std::function<bool(int32_t document, const wchar_t* path)>& visit);
// The same documents, in catalogue order, each with its path read from its stored fields
// (the path field only): one pass over the catalogue's documents. Where nearly every
// document is under the folder this is far cheaper than the term lookups above, which seek
// the path term in every segment of the catalogue, one path after the other.
void VisitStoredPathsUnder(IndexReader& reader, const char* folder,
                           const std::function<void(int32_t document, const wchar_t* path)>& visit);
// Whether the reader holds a document FolderQuery would find, looked up until the first one.
bool AnyDocumentUnder(IndexReader& reader, const char* folder);

// The engine joins a catalogue directory and a file name in a buffer of 4,096 bytes.
inline constexpr size_t kMaxCataloguePath = 4000;
bool CataloguePathFits(const char* directory);
// Throws LIndexError(kPathTooLong) for a catalogue directory the engine cannot hold.
void CheckCataloguePath(const std::string& directory);

// Engine readers for deletions, writing through a GuardedDirectory of their own.
IndexReader* OpenDeleter(const char* directory);
// Commits the reader's deletions, and with `close` closes it (the reader is then gone).
// When its writes fail, the reader is discarded (the catalogue stays at its last commit)
// and the error thrown as for a writer (kDiskFull, kCatalogueReadOnly, the IO error).
void CommitDeleter(IndexReader*& reader, bool close);
// Deletes every document whose exact path term is the path, through the writer when one is
// given, else through the reader (at its next commit).
void DeleteByPath(IndexWriter* writer, IndexReader* reader, const char* path);
// Adds the document in place of every document of exactly this path (buffered ones too).
void ReplaceByPath(IndexWriter& writer, const char* path, Document& document);

// True when the file can be opened for reading.
bool FileReadable(const std::string& path);

// A query's matching documents, numbered in the engine's hit order (best score first, then
// catalogue order), collected in one pass. The engine's own hit list runs the query again
// each time it needs more than it fetched, which made a folder of many documents cost
// many whole searches. The searcher stays open, so entry numbers keep naming the same
// documents while other readers delete them.
struct SearchRun {
  std::unique_ptr<IndexSearcher> searcher;
  std::unique_ptr<Query> query;
  std::vector<int32_t> documents;
  ~SearchRun();
  size_t Length() const { return documents.size(); }
  // The stored value of one field of the entry's document (empty when absent), read
  // without the document's other fields.
  std::wstring Stored(size_t entry, const wchar_t* field) const;
  // The stored values of two fields of the entry's document, read together.
  std::pair<std::wstring, std::wstring> Stored(size_t entry, const wchar_t* first, const wchar_t* second) const;
};
// The stored value of one field of a document (empty when absent), read without the
// document's other fields.
std::wstring StoredField(IndexReader& reader, int32_t document, const wchar_t* field);

// A searcher on the catalogue's current commit, opened again when a commit under way
// removed a file the engine was about to open.
std::unique_ptr<IndexSearcher> OpenSearcher(const char* directory);
// Opens a searcher on the catalogue and runs the query (which the run takes over).
void RunSearch(SearchRun& run, const char* directory, std::unique_ptr<Query> query);

// Runs `body`, turning the engine's errors into LIndexError at the library's edge.
template <typename F>
auto Translated(F body) -> decltype(body()) {
  try {
    return body();
  } catch (CLuceneError& e) {
    throw LIndexError(e.number(), e.what() ? e.what() : "");
  }
}

}  // namespace indexmill
