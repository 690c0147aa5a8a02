// Private to the index library: the engine's headers and the helpers every catalogue call shares.
#pragma once

#include <CLucene.h>

#include "indexlib/EngineText.h"
#include "indexlib/Indexmill.h"

#include <memory>
#include <string>
#include <string_view>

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


// Every document is tokenized with this: the standard analyzer without stop words.
std::unique_ptr<Analyzer> NewWriterAnalyzer();
// Every query is parsed with this: the standard analyzer with its English stop words, except
// for the field `path`, which is analysed as it was indexed (without stop words) so that a
// path component such as "in" or "a" stays in a path phrase.
std::unique_ptr<Analyzer> NewQueryAnalyzer();

// True when the directory holds a catalogue (its segments file is present).
bool IndexExists(const char* directory);
// Removes the catalogue's lock when anyone holds it; true when it was held.
bool ClearLocks(const char* directory);

// The path of a file or folder as a quoted phrase, with `"` and `\` escaped so that the
// phrase always holds the whole path.
std::wstring PathPhrase(const char* path);
// Parses the path phrase query of a file or folder (default field `path`); null when the
// path yields no query (no token at all).
std::unique_ptr<Query> ParsePathPhrase(const char* path, Analyzer& analyzer);

// A catalogue writer and the analyzer it was created with.
struct WriterHandle {
  std::string directory;
  // What the catalogue's files take, as last measured plus what was added since.
  uint64_t catalogueBytes = 0;
  unsigned additionsSinceMeasure = 0;
  std::unique_ptr<Analyzer> analyzer;
  std::unique_ptr<IndexWriter> writer;  // declared last: goes before its analyzer
};
// Refuse (LIndexError kDiskFull) a writer's step that could fill its file system. Any step
// may flush the engine's buffered documents and set off merges that rewrite up to the whole
// catalogue while its old files stay until the commit, so each needs room for the buffer
// and the catalogue's size; an addition also for its own text.
void EnsureRoomForAddition(WriterHandle& handle, uint64_t textBytes);
void EnsureRoomForCommit(WriterHandle& handle);
inline IndexWriter& WriterOf(void* handle) { return *static_cast<WriterHandle*>(handle)->writer; }

// Deleters are engine readers opened on a shared directory object (see Indexer.cpp).
IndexReader* OpenDeleter(const char* directory);
void CloseDeleter(IndexReader* reader);
// Deletes every document whose exact path term is the path (at the reader's next commit).
void DeleteByPath(IndexReader& reader, const char* path);

// True when the file can be opened for reading.
bool FileReadable(const std::string& path);

// Searchers and hits in the order the engine needs them freed: hits, then query, then searcher.
struct SearchRun {
  std::unique_ptr<IndexSearcher> searcher;
  std::unique_ptr<Query> query;
  std::unique_ptr<Hits> hits;
  ~SearchRun();
  size_t Length() const { return hits ? hits->length() : 0; }
};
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
