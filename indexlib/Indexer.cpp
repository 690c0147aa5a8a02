// LIndexer: catalogue writers and deleters, documents from a caller's text, deletion by
// path and by folder, the one-shot cleaner, and the PDF library instance.
#include <cstdio>

#include "indexlib/CatalogueDocument.h"
#include "indexlib/Engine.h"
#include "indexlib/Indexmill.h"
#include "platform/pdf/pdflib.h"

using namespace indexmill;

namespace {

// On the way out of a failed call: the engine's first error is the one that counts.
void ReleaseDeleterQuietly(LIndexer& indexer, void* deleter) {
  try {
    indexer.ReleaseDeleter(deleter);
  } catch (...) {
  }
}

IndexReader* ReaderOf(void* deleter) { return static_cast<IndexReader*>(deleter); }

// The catalogue's optimisation: commit what was added, then run the merges the engine's
// logarithmic merge policy finds due (merge factor 10: ten segments of one size level
// become one of the next), never a merge of everything into one segment. A commit thus
// rewrites only small segments, whatever the catalogue's size, and the catalogue keeps a
// few segments per size level.
void Optimise(IndexWriter& writer) {
  writer.flush();
  writer.maybeMerge();
}

}  // namespace

LIndexer::LIndexer() : pdfInstance_(-1), cleaner_(nullptr), cleanerDeleter_(nullptr) {}

LIndexer::~LIndexer() {
  if (pdfInstance_ != -1) {
    DPLReleaseLibrary(pdfInstance_);
    DPLLibraryShutDown();
  }
  try {
    ReleaseCleaner();
  } catch (...) {
    // A destructor cannot report; the deleter's pending deletions are lost with it.
  }
}

void LIndexer::EnsurePdfLibrary() {
  if (pdfInstance_ == -1) pdfInstance_ = DPLCreateLibrary();
}

void* LIndexer::GetAnalyzer() { return NewWriterAnalyzer().release(); }

void* LIndexer::GetWriter(const char* catalogueDirectory) {
  const std::string directory = catalogueDirectory ? catalogueDirectory : "";
  return Translated([&] {
    auto handle = std::make_unique<WriterHandle>();
    handle->analyzer = NewWriterAnalyzer();
    const bool exists = IndexExists(directory.c_str());
    if (exists && IndexReader::isLocked(directory.c_str())) {
      std::fputs("Index was locked... unlocking it.\n", stdout);
      std::fflush(stdout);
      ClearLocks(directory.c_str());
    }
    handle->writer =
        std::make_unique<IndexWriter>(directory.c_str(), handle->analyzer.get(), !exists);
    handle->writer->setMaxFieldLength(10000);
    return static_cast<void*>(handle.release());
  });
}

void LIndexer::ReleaseWriter(void* writer) {
  if (!writer) return;
  std::unique_ptr<WriterHandle> handle(static_cast<WriterHandle*>(writer));
  Translated([&] {
    Optimise(*handle->writer);
    handle->writer->close();
  });
}

void LIndexer::CloseWriter(void* writer) {
  if (!writer) return;
  std::unique_ptr<WriterHandle> handle(static_cast<WriterHandle*>(writer));
  Translated([&] { handle->writer->close(); });
}

void LIndexer::FlushWriter(void* writer) {
  if (!writer) return;
  Translated([&] { Optimise(WriterOf(writer)); });
}

int LIndexer::IndexFromContent(void* writer, const char* filePath, const char* text) {
  EnsurePdfLibrary();
  if (!writer) return 0;
  return Translated([&] {
    auto document = NewBaseDocument(filePath);
    AddTokenized(*document, kFieldContent, ToWide(text));
    WriterOf(writer).addDocument(document.get());
    return 1;
  });
}

void* LIndexer::GetDeleter(const char* catalogueDirectory) {
  if (!IndexExists(catalogueDirectory)) return nullptr;
  return Translated([&] {
    ClearLocks(catalogueDirectory);
    return static_cast<void*>(OpenDeleter(catalogueDirectory));
  });
}

void LIndexer::ReleaseDeleter(void* deleter) {
  if (!deleter) return;
  Translated([&] { CloseDeleter(ReaderOf(deleter)); });
}

void LIndexer::FlushDeleter(void* deleter) {
  if (!deleter) return;
  Translated([&] { ReaderOf(deleter)->flush(); });
}

void LIndexer::Delete(void* deleter, const char* filePath) {
  if (!deleter) return;
  Translated([&] { DeleteByPath(*ReaderOf(deleter), filePath); });
}

void LIndexer::DeleteDirectory(const char* catalogueDirectory, const char* folder) {
  if (!IndexExists(catalogueDirectory)) return;
  void* deleter = GetDeleter(catalogueDirectory);
  if (!deleter) return;
  try {
    Translated([&] {
      SearchRun run;
      const auto analyzer = NewQueryAnalyzer();
      RunSearch(run, catalogueDirectory, ParsePathPhrase(folder, *analyzer));
      for (size_t i = 0; i < run.Length(); ++i) ReaderOf(deleter)->deleteDocument(run.hits->id(i));
    });
  } catch (...) {
    ReleaseDeleterQuietly(*this, deleter);
    throw;
  }
  ReleaseDeleter(deleter);
}

void LIndexer::Clean(const char* catalogueDirectory, const char* folder) {
  if (!IndexExists(catalogueDirectory)) return;
  void* deleter = nullptr;
  try {
    Translated([&] {
      const auto analyzer = NewQueryAnalyzer();
      auto query = ParsePathPhrase(folder, *analyzer);
      ClearLocks(catalogueDirectory);
      SearchRun run;
      RunSearch(run, catalogueDirectory, std::move(query));
      deleter = GetDeleter(catalogueDirectory);
      for (size_t i = 0; i < run.Length(); ++i) {
        const std::string path = ToAnsi(run.hits->doc(i).get(kFieldPath));
        if (!FileReadable(path)) Delete(deleter, path.c_str());
        // Commit early and then every hundred entries, so that an interrupted cleaning
        // keeps what it did.
        if (i % 100 == 0 && deleter) FlushDeleter(deleter);
      }
    });
  } catch (...) {
    ReleaseDeleterQuietly(*this, deleter);
    throw;
  }
  ReleaseDeleter(deleter);
}

void LIndexer::FlushIndexer() {
  if (pdfInstance_ == -1) return;
  DPLReleaseLibrary(pdfInstance_);
  DPLLibraryShutDown();
  pdfInstance_ = DPLCreateLibrary();
}

void LIndexer::ClearMemory() { _lucene_shutdown(); }
