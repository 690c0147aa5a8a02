// The writer registry: catalogue entries by path, their writers, and the catalogue lock slot.
#include "service/liveroad/IndexWriterRegistry.h"

#include <algorithm>

#include "indexlib/Indexmill.h"
#include "service/liveroad/IndexWriterToRelease.h"
#include "service/liveroad/MissingCatalogue.h"

std::atomic<int> CommitIntervalSeconds{1};
std::atomic<int> DrainPauseMilliseconds{5000};
std::atomic<BOOL> FlushStopRequested{FALSE};

namespace {

// A catalogue deleted under the entry: its writer is closed without a commit of its own.
// Failures are swallowed: nothing of the catalogue is left to keep.
void CloseWriterOfMissingCatalogue(IndexWriterRegistry::Entry& entry) REQUIRES(entry.ConsumerLock()) {
  void* writer = entry.TakeWriter();
  if (!writer || !entry.Indexer()) return;
  try {
    entry.Indexer()->CloseWriter(writer);
  } catch (const std::exception&) {
    // Nothing of the deleted catalogue is left to keep.
  }
}

// Closes an entry's writer and drops its index-library object, once its flush thread
// has stopped and is no longer working on an event.
void ReleaseEntryWriter(IndexWriterRegistry::Entry& entry) {
  platform::MutexLock working(entry.ConsumerLock());
  entry.ReleaseKeptDeleterAtStop();
  if (CatalogueWasDeleted(entry.catalogPath)) CloseWriterOfMissingCatalogue(entry);
  if (entry.Indexer() && entry.Writer()) {
    void* writer = entry.TakeWriter();
    try {
      entry.Indexer()->ReleaseWriter(writer);
    } catch (const std::exception&) {
      // Refused (full disk): the stop goes on; the next start's walk catches up.
    }
  }
  entry.DropIndexer();
}

char* Ansi(const CString& text) { return const_cast<char*>(text.GetString()); }

}  // namespace

bool LetGoIfCatalogueGone(IndexWriterRegistry::Entry& entry) {
  if (!CatalogueWasDeleted(entry.catalogPath)) return false;
  CloseWriterOfMissingCatalogue(entry);
  RequestCatalogueRestart(entry.catalogPath);
  return true;
}

void OpenWriterForStop(IndexWriterRegistry::Entry& entry) {
  platform::MutexLock working(entry.ConsumerLock());
  try {
    IndexWriterRegistry::Instance().GetOrCreate(entry.catalogPath, FALSE, entry.catalogPath, nullptr, FALSE, TRUE,
                                                nullptr);
  } catch (const LIndexError&) {
    // Refused (full disk, read-only catalogue): no writer, nothing of this stop to commit.
  }
}

IndexWriterRegistry& IndexWriterRegistry::Instance() {
  // Never destroyed: the program's module object is a static whose watcher tears the
  // registry down from its destructor, after function-local statics are gone.
  static IndexWriterRegistry* const registry = new IndexWriterRegistry();
  return *registry;
}

IndexWriterRegistry::IndexWriterRegistry() : m_Lock(FALSE, "safearrayindex") {}

IndexWriterRegistry::~IndexWriterRegistry() {
  DeleteAll();
  m_Retired.clear();
}

void IndexWriterRegistry::Lock() {
  while (!m_Lock.Lock(INFINITE)) {
  }
}

int IndexWriterRegistry::GetCount() {
  Lock();
  int count = static_cast<int>(m_Entries.size());
  m_Lock.Unlock();
  return count;
}

IndexWriterRegistry::Entry* IndexWriterRegistry::GetAt(int index) {
  Lock();
  Entry* entry =
      index >= 0 && index < static_cast<int>(m_Entries.size()) ? m_Entries[static_cast<size_t>(index)].get() : nullptr;
  m_Lock.Unlock();
  return entry;
}

std::shared_ptr<IndexWriterRegistry::Entry> IndexWriterRegistry::FindLocked(const CString& key) {
  for (const auto& entry : m_Entries) {
    if (entry->catalogPath == key) return entry;
  }
  return nullptr;
}

IndexWriterRegistry::Entry* IndexWriterRegistry::Find(CString key) {
  Lock();
  Entry* entry = FindLocked(key).get();
  m_Lock.Unlock();
  return entry;
}

void IndexWriterRegistry::OpenWriter(Entry& entry, const CString& path) {
  // Deleted while the service runs: only the folder start creates a catalogue (a new one
  // here would hold just the next events and hide that the folder needs indexing again).
  if (LetGoIfCatalogueGone(entry)) return;
  // A writer the old object still holds is closed first: two writers on one catalogue would
  // take each other's lock away.
  if (entry.Indexer() && entry.Writer()) entry.Indexer()->CloseWriter(entry.Writer());
  entry.SetWriter(nullptr);
  entry.SetWriter(entry.ReplaceIndexer().GetWriter(Ansi(path)));
}

IndexWriterRegistry::Entry* IndexWriterRegistry::GetOrCreate(CString key, BOOL create, CString path,
                                                             CTool_Indexer* indexTool, BOOL reopen, BOOL openWriter,
                                                             CArray<MonitorListener*>* listeners) {
  Lock();
  Entry* result = nullptr;
  try {
    if (auto entry = FindLocked(key)) {
      if (reopen || openWriter) {
        // Whoever asks for the writer holds the entry's consumer lock.
        entry->ConsumerLock().AssertHeld();
        if (reopen || !entry->Indexer()) OpenWriter(*entry, entry->catalogPath);
      }
      entry->OfferListeners(listeners);
      result = entry.get();
    } else if (create) {
      auto created = std::make_shared<Entry>(path, indexTool);
      // No other thread sees the entry yet; its lock is taken for the rule's sake.
      platform::MutexLock working(created->ConsumerLock());
      if (openWriter) OpenWriter(*created, path);
      created->OfferListeners(listeners);
      m_Entries.push_back(created);
      result = created.get();
    }
  } catch (...) {
    m_Lock.Unlock();
    throw;
  }
  m_Lock.Unlock();
  return result;
}

void* IndexWriterRegistry::ReopenWriter(CString key) {
  Lock();
  void* writer = nullptr;
  try {
    if (auto entry = FindLocked(key)) {
      // Whoever asks for the writer holds the entry's consumer lock.
      entry->ConsumerLock().AssertHeld();
      if (!LetGoIfCatalogueGone(*entry)) entry->SetWriter(entry->EnsureIndexer().GetWriter(Ansi(entry->catalogPath)));
      writer = entry->Writer();
    }
  } catch (...) {
    m_Lock.Unlock();
    throw;
  }
  m_Lock.Unlock();
  return writer;
}

void IndexWriterRegistry::Release(CString path, BOOL stop) {
  if (path.IsEmpty()) return;
  Lock();
  std::shared_ptr<Entry> entry = FindLocked(path);
  m_Lock.Unlock();
  if (!entry) return;
  if (stop) {
    // The flush thread takes the registry lock after each document: wait for it outside.
    entry->stop = TRUE;
    entry->LetGoWriterFully();
    entry->StopFlushThread();
    ReleaseEntryWriter(*entry);
  }
  Lock();
  auto it = std::find(m_Entries.begin(), m_Entries.end(), entry);
  if (it != m_Entries.end()) m_Entries.erase(it);
  m_Retired.push_back(entry);
  m_Lock.Unlock();
  if (!stop) {
    entry->stop = TRUE;
    entry->Wake();
  }
}

void IndexWriterRegistry::StopAllFlushThreads() {
  Lock();
  std::vector<std::shared_ptr<Entry>> entries = m_Entries;
  m_Lock.Unlock();
  for (const auto& entry : entries) {
    entry->stop = TRUE;
    entry->StopFlushThread();
    ReleaseEntryWriter(*entry);
  }
}

void IndexWriterRegistry::DeleteAll() {
  Lock();
  std::vector<std::shared_ptr<Entry>> entries;
  entries.swap(m_Entries);
  m_Lock.Unlock();
  // Torn down outside the lock: a flush thread still running needs it to finish. The objects
  // stay alive until the program ends, since the indexing thread may still hold one (a stop
  // can come in the middle of a folder start's drain).
  for (const auto& entry : entries) entry->Teardown();
  Lock();
  m_Retired.insert(m_Retired.end(), entries.begin(), entries.end());
  m_Lock.Unlock();
}

void IndexWriterRegistry::ProcessQueuedEvents(CString path, BOOL reopen, BOOL pause) {
  Entry* entry = Find(path);
  if (!entry) return;
  BOOL changed = entry->DrainEvents(pause, reopen);
  // Events left for later (files still locked, PDFs parked for their reader) go to the flush
  // thread as well.
  if (changed || entry->GetQueueSize() > 0 || entry->ParkedCount() > 0) entry->Wake();
}

// The catalogue lock slot: the one catalogue lock the indexing thread holds, probed by others.
namespace {

struct CatalogLockSlot {
  platform::Mutex guard;
  std::unique_ptr<CMutex> mutex GUARDED_BY(guard);
  BOOL held GUARDED_BY(guard) = FALSE;
  CString name GUARDED_BY(guard);
  CString path GUARDED_BY(guard);
};

CatalogLockSlot& Slot() {
  // Never destroyed, as the registry above.
  static CatalogLockSlot* const slot = new CatalogLockSlot();
  return *slot;
}

// The named mutex stays held from one call to the next, as slot.held says at run time, which
// the lock analysis cannot follow: only its taking and letting go are left unchecked.
BOOL TakeNamedMutex(CMutex& mutex) NO_THREAD_SAFETY_ANALYSIS { return mutex.Lock(1); }
void LetGoNamedMutex(CMutex& mutex) NO_THREAD_SAFETY_ANALYSIS { mutex.Unlock(); }

}  // namespace

CString CatalogLockName(const CString& path) {
  CString name = path;
  name.Replace(PATH_SEPARATOR_STR, "_");
  return "Veltrane lock catalog " + name;
}

int LockCatalog(CString path, BOOL take) {
  CString name = CatalogLockName(path);
  int answer = 0;
  {
    CatalogLockSlot& slot = Slot();
    platform::MutexLock guard(slot.guard);
    if (slot.mutex) {
      // Held by another thread: answer at once (a timed lock would only wait to learn this).
      if (slot.held && slot.mutex->IsOwnedByOtherThread()) return slot.name == name ? 0 : 1;
      if (slot.held) LetGoNamedMutex(*slot.mutex);
      slot.mutex.reset();
      slot.held = FALSE;
      slot.name.Empty();
    }
    if (!take) return 1;
    slot.mutex = std::make_unique<CMutex>(FALSE, name.GetString());
    slot.name = name;
    slot.path = path;
    slot.held = TakeNamedMutex(*slot.mutex);
    answer = slot.held ? 1 : 0;
  }
  // A flush thread already at work on this catalogue finishes its event and closes its writer,
  // so that the folder start has the catalogue to itself.
  if (answer) {
    if (auto* entry = IndexWriterRegistry::Instance().Find(path)) entry->PauseForFolderStart();
  }
  return answer;
}

void ReleaseCatalogLock() {
  CString path;
  {
    CatalogLockSlot& slot = Slot();
    platform::MutexLock guard(slot.guard);
    if (!slot.mutex) return;
    if (slot.held) {
      LetGoNamedMutex(*slot.mutex);
      slot.held = FALSE;
      path = slot.path;
    }
    slot.mutex.reset();
    slot.name.Empty();
    slot.path.Empty();
  }
  // A flush thread that stepped aside for the folder start goes on with what is left.
  if (!path.IsEmpty()) {
    if (auto* entry = IndexWriterRegistry::Instance().Find(path)) {
      if (entry->GetQueueSize() > 0 || entry->ParkedCount() > 0) entry->Wake();
    }
  }
}
