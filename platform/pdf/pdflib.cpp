// The outside PDF library's calls over poppler-cpp: instances, memory buffers, documents, page text.
#include "platform/pdf/pdflib.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <fcntl.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/pdf/pagetext.h"
#include "platform/pdf/readerprocess.h"
#include "platform/safefile.h"

namespace {

// A file that the reader process holds open for an instance.
struct OpenFile {
  int pages = 0;
  int generation = 0;  // the reader process that opened it; gone with it
  pdfreader::Clock::time_point deadline;
};

// One caller's state. Each instance is used by one thread at a time (the callers guarantee
// it); the registry below only guards creating, finding and releasing instances.
struct Instance {
  std::mutex mutex;
  std::map<int, std::vector<char>> buffers;
  std::map<int, std::unique_ptr<poppler::document>> documents;  // loaded from memory
  std::map<int, OpenFile> files;                                // opened by the reader process
  pdfreader::ReaderProcess reader;
  int nextId = 1;
  int selectedDocument = 0;
  int selectedPage = 0;
  int lastError = PDFLIB_OK;
  std::wstring text;  // the last text handed out, valid until the next call
  // Keeps poppler's tables built in this process once a document was loaded from memory.
  std::unique_ptr<poppler::document> tablesKeeper;
};

std::mutex g_registryMutex;
std::map<int, std::shared_ptr<Instance>> g_instances;
int g_nextInstance = 1;

void Silent(const std::string&, void*) {}

std::shared_ptr<Instance> Find(int instance) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  const auto it = g_instances.find(instance);
  return it == g_instances.end() ? nullptr : it->second;
}

// Runs `body` on the instance under its lock; `fallback` when the instance is unknown or
// poppler throws (it should not, but a damaged file must never reach the caller as a crash).
template <typename R, typename F>
R WithInstance(int instance, R fallback, F body) {
  const auto inst = Find(instance);
  if (!inst) return fallback;
  std::lock_guard<std::mutex> lock(inst->mutex);
  try {
    return body(*inst);
  } catch (...) {
    inst->lastError = PDFLIB_DAMAGED;
    return fallback;
  }
}

// Keeps a loaded document only when poppler could read it and no password stands in the way.
std::unique_ptr<poppler::document> Accept(poppler::document* raw, Instance& inst) {
  std::unique_ptr<poppler::document> doc(raw);
  if (!doc) {
    inst.lastError = PDFLIB_DAMAGED;
    return nullptr;
  }
  if (doc->is_locked()) {
    inst.lastError = PDFLIB_BAD_PASSWORD;
    return nullptr;
  }
  inst.lastError = PDFLIB_OK;
  return doc;
}

// A page's text in reading order, kept by the instance until its next call.
const wchar_t* PageText(Instance& inst, poppler::document* doc, int page) {
  inst.text.clear();
  if (!doc || page < 1 || page > doc->pages()) return inst.text.c_str();
  std::unique_ptr<poppler::page> p(doc->create_page(page - 1));
  if (!p) return inst.text.c_str();
  inst.text = pdftext::ReadingOrderText(*p, PDFLIB_MAX_PAGE_CHARS);
  return inst.text.c_str();
}

// A page's text may be large: its room is not kept once the caller is done with it.
void ReleaseLargeText(Instance& inst) {
  constexpr size_t kKeptCapacity = 64 * 1024;
  if (inst.text.capacity() > kKeptCapacity) std::wstring().swap(inst.text);
}

// The open file, while the reader process that opened it lives.
const OpenFile* Live(Instance& inst, int fileHandle) {
  const auto it = inst.files.find(fileHandle);
  if (it == inst.files.end() || it->second.generation != inst.reader.Generation()) return nullptr;
  return &it->second;
}

std::string Password(const char* password) { return password ? password : ""; }

}  // namespace

extern "C" {

int DPLCreateLibrary() {
  static std::once_flag silence;
  std::call_once(silence, [] { poppler::set_debug_error_function(Silent, nullptr); });
  auto inst = std::make_shared<Instance>();
  std::lock_guard<std::mutex> lock(g_registryMutex);
  const int id = g_nextInstance++;
  g_instances.emplace(id, std::move(inst));
  return id;
}

int DPLReleaseLibrary(int instance) {
  std::shared_ptr<Instance> doomed;
  std::lock_guard<std::mutex> lock(g_registryMutex);
  const auto it = g_instances.find(instance);
  if (it == g_instances.end()) return 0;
  doomed = std::move(it->second);
  g_instances.erase(it);
  return 1;
}

// poppler keeps no per-module state that would need freeing here.
void DPLLibraryShutDown() {}

int DPLCreateBuffer(int instance, int size) {
  return WithInstance(instance, 0, [size](Instance& inst) {
    if (size < 0) return 0;
    const int id = inst.nextId++;
    inst.buffers[id].reserve(static_cast<size_t>(size));
    return id;
  });
}

int DPLAddToBuffer(int instance, int buffer, const char* bytes, int count) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    const auto it = inst.buffers.find(buffer);
    if (it == inst.buffers.end() || count < 0 || (count > 0 && !bytes)) return 0;
    it->second.insert(it->second.end(), bytes, bytes + count);
    return 1;
  });
}

int DPLReleaseBuffer(int instance, int buffer) {
  return WithInstance(instance, 0,
                      [=](Instance& inst) { return inst.buffers.erase(buffer) ? 1 : 0; });
}

int DPLLoadFromString(int instance, int buffer, const char* password) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    const auto it = inst.buffers.find(buffer);
    if (it == inst.buffers.end()) {
      inst.lastError = PDFLIB_CANNOT_OPEN;
      return 0;
    }
    // load_from_data takes the vector's contents over, so hand it a copy: the caller's
    // buffer stays valid and the document owns the bytes it refers to.
    std::vector<char> copy = it->second;
    if (!inst.tablesKeeper) inst.tablesKeeper = pdftext::KeepTablesBuilt();
    auto doc = Accept(poppler::document::load_from_data(&copy, Password(password), Password(password)), inst);
    if (!doc) return 0;
    const int id = inst.nextId++;
    inst.documents.emplace(id, std::move(doc));
    inst.selectedDocument = id;
    inst.selectedPage = 0;
    return 1;
  });
}

int DPLSelectedDocument(int instance) {
  return WithInstance(instance, 0, [](Instance& inst) { return inst.selectedDocument; });
}

int DPLPageCount(int instance) {
  return WithInstance(instance, 0, [](Instance& inst) {
    const auto it = inst.documents.find(inst.selectedDocument);
    return it == inst.documents.end() ? 0 : it->second->pages();
  });
}

int DPLSelectPage(int instance, int page) {
  return WithInstance(instance, 0, [page](Instance& inst) {
    const auto it = inst.documents.find(inst.selectedDocument);
    if (it == inst.documents.end() || page < 1 || page > it->second->pages()) return 0;
    inst.selectedPage = page;
    return 1;
  });
}

const wchar_t* DPLGetPageText(int instance, int /*option*/) {
  return WithInstance<const wchar_t*>(instance, L"", [](Instance& inst) {
    const auto it = inst.documents.find(inst.selectedDocument);
    return PageText(inst, it == inst.documents.end() ? nullptr : it->second.get(), inst.selectedPage);
  });
}

int DPLRemoveDocument(int instance, int document) {
  return WithInstance(instance, 0, [document](Instance& inst) {
    if (!inst.documents.erase(document)) return 0;
    if (inst.selectedDocument == document) {
      inst.selectedDocument = inst.documents.empty() ? 0 : inst.documents.rbegin()->first;
      inst.selectedPage = 0;
    }
    return 1;
  });
}

// The files are read by the reader process, within the document's time limit from its opening.
int DPLDAOpenFile(int instance, const wchar_t* path, const wchar_t* password) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    if (!path) {
      inst.lastError = PDFLIB_CANNOT_OPEN;
      return 0;
    }
    const int id = inst.nextId++;
    OpenFile file;
    file.deadline = pdfreader::Clock::now() + pdfreader::DocumentTimeLimit();
    inst.lastError = inst.reader.Open(id, platform::WideToAnsi(path), password ? platform::WideToAnsi(password) : "",
                                      file.deadline, &file.pages);
    if (inst.lastError != PDFLIB_OK) return 0;
    file.generation = inst.reader.Generation();
    inst.files.emplace(id, file);
    return id;
  });
}

int DPLDAGetPageCount(int instance, int fileHandle) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    const OpenFile* file = Live(inst, fileHandle);
    return file ? file->pages : 0;
  });
}

// A page reference is the page number itself: never 0 for a page that exists.
int DPLDAFindPage(int instance, int fileHandle, int page) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    const OpenFile* file = Live(inst, fileHandle);
    return (!file || page < 1 || page > file->pages) ? 0 : page;
  });
}

const wchar_t* DPLDAExtractPageText(int instance, int fileHandle, int pageRef, int /*option*/) {
  return WithInstance<const wchar_t*>(instance, L"", [=](Instance& inst) {
    ReleaseLargeText(inst);
    inst.text.clear();
    const OpenFile* file = Live(inst, fileHandle);
    if (!file || pageRef < 1 || pageRef > file->pages) return inst.text.c_str();
    const int result = inst.reader.PageText(fileHandle, pageRef, file->deadline, inst.text);
    if (result != PDFLIB_OK) {
      inst.lastError = result;
      inst.text.clear();
    }
    return inst.text.c_str();
  });
}

int DPLDACloseFile(int instance, int fileHandle) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    ReleaseLargeText(inst);
    const auto it = inst.files.find(fileHandle);
    if (it == inst.files.end()) return 0;
    if (it->second.generation == inst.reader.Generation()) inst.reader.Close(fileHandle);
    inst.files.erase(it);
    return 1;
  });
}

int DPLLastErrorCode(int instance) {
  return WithInstance(instance, 0, [](Instance& inst) { return inst.lastError; });
}

}  // extern "C"
