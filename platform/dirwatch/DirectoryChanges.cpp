// Change notifications of a directory tree on inotify: one watch per directory, blocking reads.
#include "platform/dirwatch/DirectoryChanges.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/dirwatch/DirectoryChangesImpl.h"

namespace platform::dirwatch {

DirectoryChanges::DirectoryChanges(const std::string& directory, Scope scope) : impl_(std::make_unique<Impl>()) {
  std::string root = directory;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  impl_->root = root;
  impl_->scope = scope;
  struct stat st {};
  if (root.empty() || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  impl_->rootWd = Hub::Get().Add(impl_.get(), root, kWatchMask);
  if (impl_->rootWd < 0) {
    // ENOSPC: the per-user watch limit; EMFILE: no inotify instance could be had.
    int error = errno;
    if (error == ENOSPC || error == EMFILE || error == ENFILE || error == ENOMEM) {
      platform::MutexLock lock(impl_->failuresMutex);
      impl_->failures.push_back({root, error});
    }
    return;
  }
  impl_->open = true;
  impl_->rootDevice = st.st_dev;
  impl_->rootInode = st.st_ino;
  impl_->wdToRel[impl_->rootWd] = "";
  impl_->relToWd[""] = impl_->rootWd;
  if (scope == Scope::kTopLevel) return;
  // The existing sub-directories (known by their entries' types, not a look at each file):
  // watched, their files not reported.
  for (const auto& sub : impl_->SubDirectories("")) impl_->AddTree(sub, nullptr);
}

DirectoryChanges::~DirectoryChanges() {
  Close();
  Hub::Get().Detach(impl_.get());
}

bool DirectoryChanges::IsOpen() const { return impl_->open; }

bool DirectoryChanges::Read(std::vector<Change>& changes, size_t bufferBytes) {
  changes.clear();
  if (!IsOpen()) return false;
  bufferBytes = std::max(bufferBytes, sizeof(inotify_event) + NAME_MAX + 1);
  for (;;) {
    if (impl_->closed || impl_->rootGone) return false;
    if (impl_->buffer.empty() && std::chrono::steady_clock::now() >= impl_->SweepDue()) {
      impl_->SweepDueNow(changes);
      if (!changes.empty()) return true;
    }
    if (impl_->buffer.empty()) {
      const Impl::Inbox inbox = impl_->TakeFromInbox(bufferBytes);
      if (inbox == Impl::Inbox::kClosed) return false;
      if (inbox == Impl::Inbox::kNothing) continue;
    }
    bool overflowed = false;
    impl_->Translate(changes, overflowed);
    if (overflowed) {
      // Lost changes may include new directories: watch whatever the tree holds now.
      ++impl_->overflows;
      changes.clear();
      impl_->buffer.clear();
      if (impl_->scope == Scope::kTree) impl_->AddTree("", nullptr);
      return true;
    }
    if (!changes.empty()) {
      impl_->CheckRootStillThere(changes);
      return true;
    }
  }
}

void DirectoryChanges::Close() {
  {
    platform::MutexLock lock(impl_->inboxMutex);
    if (impl_->closed.exchange(true)) return;
  }
  impl_->inboxCv.notify_all();
}

unsigned DirectoryChanges::Overflows() const { return impl_->overflows; }

std::vector<DirectoryChanges::WatchFailure> DirectoryChanges::TakeWatchFailures() {
  platform::MutexLock lock(impl_->failuresMutex);
  return std::move(impl_->failures);
}

}  // namespace platform::dirwatch
