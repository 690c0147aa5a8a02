// The outside PDF library's calls: instances, memory buffers, documents, page text. poppler
// runs in the reader process (readerprocess.h), never in the caller's.
#include "platform/pdf/pdflib.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "platform/mutex.h"
#include "platform/pdf/readerprocess.h"

namespace {

// A document that the reader process holds open for an instance.
struct OpenFile {
  int pages = 0;
  int generation = 0;  // the reader process that opened it; gone with it
  pdfreader::DocumentTime time;
};

// One caller's state. Each instance is used by one thread at a time (the callers guarantee
// it); the registry below only guards creating, finding and releasing instances.
struct Instance {
  platform::Mutex mutex;
  std::map<int, std::vector<char>> buffers GUARDED_BY(mutex);
  std::map<int, OpenFile> documents GUARDED_BY(mutex);  // loaded from memory
  std::map<int, OpenFile> files GUARDED_BY(mutex);      // opened from files
  pdfreader::ReaderProcess reader;                      // its own lock; Cancel comes from other threads
  int nextId GUARDED_BY(mutex) = 1;
  int selectedDocument GUARDED_BY(mutex) = 0;
  int selectedPage GUARDED_BY(mutex) = 0;
  int lastError GUARDED_BY(mutex) = PDFLIB_OK;
  int timeLimitMs GUARDED_BY(mutex) = 0;  // of processor time; 0: the default
  int wallLimitMs GUARDED_BY(mutex) = 0;  // on the clock; 0: the default
  std::wstring text GUARDED_BY(mutex);    // the last text handed out, valid until the next call
};

struct Registry {
  platform::Mutex mutex;
  std::map<int, std::shared_ptr<Instance>> instances GUARDED_BY(mutex);
  int next GUARDED_BY(mutex) = 1;
};

// Never destroyed: a caller's own global (the service's module) releases its instance at
// the process's exit, after this library's globals, which a dlopen() made later, are gone.
Registry& TheRegistry() {
  static Registry* const registry = new Registry;
  return *registry;
}

std::shared_ptr<Instance> Find(int instance) {
  Registry& registry = TheRegistry();
  platform::MutexLock lock(registry.mutex);
  const auto it = registry.instances.find(instance);
  return it == registry.instances.end() ? nullptr : it->second;
}

// Runs `body` on the instance under its lock; `fallback` when the instance is unknown or
// something throws (memory), which never reaches the caller.
template <typename R, typename F>
R WithInstance(int instance, R fallback, F body) {
  const auto inst = Find(instance);
  if (!inst) return fallback;
  platform::MutexLock lock(inst->mutex);
  try {
    return body(*inst);
  } catch (...) {
    inst->lastError = PDFLIB_DAMAGED;
    return fallback;
  }
}

// A page's text may be large: its room is not kept once the caller is done with it.
void ReleaseLargeText(Instance& inst) REQUIRES(inst.mutex) {
  constexpr size_t kKeptCapacity = 64 * 1024;
  if (inst.text.capacity() > kKeptCapacity) std::wstring().swap(inst.text);
}

// The open document, while the reader process that opened it lives.
OpenFile* Live(Instance& inst, std::map<int, OpenFile>& documents, int id) REQUIRES(inst.mutex) {
  const auto it = documents.find(id);
  if (it == documents.end() || it->second.generation != inst.reader.Generation()) return nullptr;
  return &it->second;
}

// A new document's entry, its time on the clock running from now (its processor time from
// its opening).
OpenFile Starting(const Instance& inst) REQUIRES(inst.mutex) {
  OpenFile document;
  document.time.cpu =
      inst.timeLimitMs > 0 ? std::chrono::milliseconds(inst.timeLimitMs) : pdfreader::DocumentTimeLimit();
  document.time.wallDeadline =
      pdfreader::Clock::now() + (inst.wallLimitMs > 0 ? std::chrono::milliseconds(inst.wallLimitMs)
                                                      : pdfreader::DocumentWallLimit(document.time.cpu));
  return document;
}

// The page's text from the reader, kept by the instance until its next call.
const wchar_t* PageText(Instance& inst, std::map<int, OpenFile>& documents, int id, int page) REQUIRES(inst.mutex) {
  ReleaseLargeText(inst);
  inst.text.clear();
  OpenFile* document = Live(inst, documents, id);
  if (!document || page < 1 || page > document->pages) return inst.text.c_str();
  const int result = inst.reader.PageText(id, page, document->time, inst.text);
  if (result != PDFLIB_OK) {
    inst.lastError = result;
    inst.text.clear();
  }
  return inst.text.c_str();
}

// Forgets a document, and has the reader close it while it still holds it.
bool Forget(Instance& inst, std::map<int, OpenFile>& documents, int id) REQUIRES(inst.mutex) {
  const auto it = documents.find(id);
  if (it == documents.end()) return false;
  if (it->second.generation == inst.reader.Generation()) inst.reader.Close(id);
  documents.erase(it);
  return true;
}

std::string Password(const char* password) { return password ? password : ""; }

}  // namespace

extern "C" {

int DPLCreateLibrary() {
  auto inst = std::make_shared<Instance>();
  Registry& registry = TheRegistry();
  platform::MutexLock lock(registry.mutex);
  const int id = registry.next++;
  registry.instances.emplace(id, std::move(inst));
  return id;
}

int DPLReleaseLibrary(int instance) {
  std::shared_ptr<Instance> doomed;
  Registry& registry = TheRegistry();
  platform::MutexLock lock(registry.mutex);
  const auto it = registry.instances.find(instance);
  if (it == registry.instances.end()) return 0;
  doomed = std::move(it->second);
  registry.instances.erase(it);
  return 1;
}

// Each instance's reader ends with its instance: nothing is kept for the whole process.
void DPLLibraryShutDown() {}

int DPLCreateBuffer(int instance, int size) {
  return WithInstance(instance, 0, [size](Instance& inst) {
    inst.mutex.AssertHeld();
    if (size < 0) return 0;
    const int id = inst.nextId++;
    inst.buffers[id].reserve(static_cast<size_t>(size));
    return id;
  });
}

int DPLAddToBuffer(int instance, int buffer, const char* bytes, int count) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    inst.mutex.AssertHeld();
    const auto it = inst.buffers.find(buffer);
    if (it == inst.buffers.end() || count < 0 || (count > 0 && !bytes)) return 0;
    it->second.insert(it->second.end(), bytes, bytes + count);
    return 1;
  });
}

int DPLReleaseBuffer(int instance, int buffer) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    inst.mutex.AssertHeld();
    return inst.buffers.erase(buffer) ? 1 : 0;
  });
}

int DPLLoadFromString(int instance, int buffer, const char* password) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    inst.mutex.AssertHeld();
    const auto it = inst.buffers.find(buffer);
    if (it == inst.buffers.end()) {
      inst.lastError = PDFLIB_CANNOT_OPEN;
      return 0;
    }
    const int id = inst.nextId++;
    OpenFile document = Starting(inst);
    inst.lastError = inst.reader.Load(id, it->second, Password(password), document.time, &document.pages);
    if (inst.lastError != PDFLIB_OK) return 0;
    document.generation = inst.reader.Generation();
    inst.documents.emplace(id, document);
    inst.selectedDocument = id;
    inst.selectedPage = 0;
    return 1;
  });
}

int DPLSelectedDocument(int instance) {
  return WithInstance(instance, 0, [](Instance& inst) {
    inst.mutex.AssertHeld();
    return inst.selectedDocument;
  });
}

int DPLPageCount(int instance) {
  return WithInstance(instance, 0, [](Instance& inst) {
    inst.mutex.AssertHeld();
    const OpenFile* document = Live(inst, inst.documents, inst.selectedDocument);
    return document ? document->pages : 0;
  });
}

int DPLSelectPage(int instance, int page) {
  return WithInstance(instance, 0, [page](Instance& inst) {
    inst.mutex.AssertHeld();
    const OpenFile* document = Live(inst, inst.documents, inst.selectedDocument);
    if (!document || page < 1 || page > document->pages) return 0;
    inst.selectedPage = page;
    return 1;
  });
}

const wchar_t* DPLGetPageText(int instance, int /*option*/) {
  return WithInstance<const wchar_t*>(instance, L"", [](Instance& inst) {
    inst.mutex.AssertHeld();
    return PageText(inst, inst.documents, inst.selectedDocument, inst.selectedPage);
  });
}

int DPLRemoveDocument(int instance, int document) {
  return WithInstance(instance, 0, [document](Instance& inst) {
    inst.mutex.AssertHeld();
    ReleaseLargeText(inst);
    if (!Forget(inst, inst.documents, document)) return 0;
    if (inst.selectedDocument == document) {
      inst.selectedDocument = inst.documents.empty() ? 0 : inst.documents.rbegin()->first;
      inst.selectedPage = 0;
    }
    return 1;
  });
}

// A file's time limit runs from its opening to its last page.
int DPLDAOpenFile(int instance, const wchar_t* path, const wchar_t* password) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    inst.mutex.AssertHeld();
    if (!path) {
      inst.lastError = PDFLIB_CANNOT_OPEN;
      return 0;
    }
    const int id = inst.nextId++;
    OpenFile file = Starting(inst);
    inst.lastError = inst.reader.Open(id, platform::WideToAnsi(path), password ? platform::WideToAnsi(password) : "",
                                      file.time, &file.pages);
    if (inst.lastError != PDFLIB_OK) return 0;
    file.generation = inst.reader.Generation();
    inst.files.emplace(id, file);
    return id;
  });
}

int DPLDAGetPageCount(int instance, int fileHandle) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    inst.mutex.AssertHeld();
    const OpenFile* file = Live(inst, inst.files, fileHandle);
    return file ? file->pages : 0;
  });
}

// A page reference is the page number itself: never 0 for a page that exists.
int DPLDAFindPage(int instance, int fileHandle, int page) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    inst.mutex.AssertHeld();
    const OpenFile* file = Live(inst, inst.files, fileHandle);
    return (!file || page < 1 || page > file->pages) ? 0 : page;
  });
}

const wchar_t* DPLDAExtractPageText(int instance, int fileHandle, int pageRef, int /*option*/) {
  return WithInstance<const wchar_t*>(instance, L"", [=](Instance& inst) {
    inst.mutex.AssertHeld();
    return PageText(inst, inst.files, fileHandle, pageRef);
  });
}

int DPLDACloseFile(int instance, int fileHandle) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    inst.mutex.AssertHeld();
    ReleaseLargeText(inst);
    return Forget(inst, inst.files, fileHandle) ? 1 : 0;
  });
}

int DPLLastErrorCode(int instance) {
  return WithInstance(instance, 0, [](Instance& inst) {
    inst.mutex.AssertHeld();
    return inst.lastError;
  });
}

int DPLSetTimeLimit(int instance, int cpuMilliseconds, int wallMilliseconds) {
  return WithInstance(instance, 0, [=](Instance& inst) {
    inst.mutex.AssertHeld();
    inst.timeLimitMs = cpuMilliseconds > 0 ? cpuMilliseconds : 0;
    inst.wallLimitMs = wallMilliseconds > 0 ? wallMilliseconds : 0;
    return 1;
  });
}

// Not under the instance's lock: the call it cuts short holds that.
int DPLCancelReading(int instance) {
  const auto inst = Find(instance);
  if (!inst) return 0;
  inst->reader.Cancel();
  return 1;
}

void DPLCancelAllReading() { pdfreader::ReaderProcess::CancelAll(true); }

void DPLResumeReading() { pdfreader::ReaderProcess::CancelAll(false); }

}  // extern "C"
