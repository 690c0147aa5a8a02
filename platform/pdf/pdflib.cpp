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
#include "platform/safefile.h"

namespace {

// One caller's state. Each instance is used by one thread at a time (the callers guarantee
// it); the registry below only guards creating, finding and releasing instances.
struct Instance {
  std::mutex mutex;
  std::map<int, std::vector<char>> buffers;
  std::map<int, std::unique_ptr<poppler::document>> documents;  // loaded from memory
  std::map<int, std::unique_ptr<poppler::document>> files;      // opened from files
  int nextId = 1;
  int selectedDocument = 0;
  int selectedPage = 0;
  int lastError = PDFLIB_OK;
  std::wstring text;  // the last text handed out, valid until the next call
  // poppler builds its process-wide tables (fonts, encodings, character names) when its
  // first document opens and frees them when its last one closes: a small document kept
  // open here has them built once, not once per file (half the work of reading a page).
  std::unique_ptr<poppler::document> tablesKeeper;
};

// The smallest document poppler opens without a complaint (offsets exact: no repair, no
// error message): a catalogue without pages.
const char kEmptyPdf[] =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n"
    "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n0000000052 00000 n \n"
    "trailer<</Size 3/Root 1 0 R>>\nstartxref\n96\n%%EOF\n";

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

std::string Password(const char* password) { return password ? password : ""; }

}  // namespace

extern "C" {

int DPLCreateLibrary() {
  static std::once_flag silence;
  std::call_once(silence, [] { poppler::set_debug_error_function(Silent, nullptr); });
  auto inst = std::make_shared<Instance>();
  inst->tablesKeeper.reset(poppler::document::load_from_raw_data(kEmptyPdf, sizeof kEmptyPdf - 1));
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

int DPLDAOpenFile(int instance, const wchar_t* path, const wchar_t* password) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    if (!path) {
      inst.lastError = PDFLIB_CANNOT_OPEN;
      return 0;
    }
    // Only a regular file, opened without blocking: a FIFO or device named like a PDF would
    // hold a folder scan forever. Poppler reads the very file opened here, through its
    // descriptor, so the check cannot be overtaken by a rename.
    const UniqueFd fd = safefile::OpenRegular(platform::WideToAnsi(path), O_RDONLY);
    if (!fd) {
      inst.lastError = PDFLIB_CANNOT_OPEN;
      return 0;
    }
    const std::string file = "/proc/self/fd/" + std::to_string(fd.get());
    const std::string pw = password ? platform::WideToAnsi(password) : std::string();
    auto doc = Accept(poppler::document::load_from_file(file, pw, pw), inst);
    if (!doc) return 0;
    const int id = inst.nextId++;
    inst.files.emplace(id, std::move(doc));
    return id;
  });
}

int DPLDAGetPageCount(int instance, int fileHandle) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    const auto it = inst.files.find(fileHandle);
    return it == inst.files.end() ? 0 : it->second->pages();
  });
}

// A page reference is the page number itself: never 0 for a page that exists.
int DPLDAFindPage(int instance, int fileHandle, int page) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    const auto it = inst.files.find(fileHandle);
    return (it == inst.files.end() || page < 1 || page > it->second->pages()) ? 0 : page;
  });
}

const wchar_t* DPLDAExtractPageText(int instance, int fileHandle, int pageRef, int /*option*/) {
  return WithInstance<const wchar_t*>(instance, L"", [=](Instance& inst) {
    const auto it = inst.files.find(fileHandle);
    return PageText(inst, it == inst.files.end() ? nullptr : it->second.get(), pageRef);
  });
}

int DPLDACloseFile(int instance, int fileHandle) {
  return WithInstance(instance, 0,
                      [=](Instance& inst) { return inst.files.erase(fileHandle) ? 1 : 0; });
}

int DPLLastErrorCode(int instance) {
  return WithInstance(instance, 0, [](Instance& inst) { return inst.lastError; });
}

}  // extern "C"
