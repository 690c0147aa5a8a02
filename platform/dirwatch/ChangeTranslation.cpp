// A directory watch's raw events: handed over by the hub, taken by the owner's thread and
// translated into records with Windows' action numbers.
#include <algorithm>

#include "platform/dirwatch/DirectoryChangesImpl.h"

namespace platform::dirwatch {

// From the hub's thread: raw events of one watch descriptor of this object.
void DirectoryChanges::Impl::Deliver(const char* data, size_t size) {
  {
    platform::MutexLock lock(inboxMutex);
    if (inboxOverflowed) return;
    if (inbox.size() + size > kInboxLimit) {
      // Too far behind: what is queued is dropped for one overflow record.
      inbox.clear();
      inotify_event overflow{};
      overflow.wd = -1;
      overflow.mask = IN_Q_OVERFLOW;
      const char* raw = reinterpret_cast<const char*>(&overflow);
      inbox.insert(inbox.end(), raw, raw + sizeof overflow);
      inboxOverflowed = true;
    } else {
      inbox.insert(inbox.end(), data, data + size);
    }
  }
  inboxCv.notify_one();
}

// Blocks until the hub hands something over, the watch is closed or the tree is due to be
// compared with its watches; moves at most about one buffer's worth of whole records from the
// inbox to the buffer being translated.
DirectoryChanges::Impl::Inbox DirectoryChanges::Impl::TakeFromInbox(size_t bufferBytes) {
  platform::MutexLock lock(inboxMutex);
  const auto due = SweepDue();
  while (!closed && inbox.empty())
    if (!lock.WaitUntil(inboxCv, due)) break;
  if (closed) return Inbox::kClosed;
  if (inbox.empty()) return Inbox::kNothing;
  size_t take = 0;
  while (take + sizeof(inotify_event) <= inbox.size()) {
    const auto* ev = reinterpret_cast<const inotify_event*>(inbox.data() + take);
    size_t size = sizeof(inotify_event) + ev->len;
    if (take > 0 && take + size > bufferBytes) break;
    take += size;
  }
  buffer.assign(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(take));
  inbox.erase(inbox.begin(), inbox.begin() + static_cast<std::ptrdiff_t>(take));
  inboxOverflowed = false;
  return Inbox::kTaken;
}

// Takes what the inbox holds, waiting a moment for it: the two halves of a rename reach the
// kernel's queue one after the other, and the hub may hand over the first alone. False when
// nothing came.
bool DirectoryChanges::Impl::ReadMore() {
  platform::MutexLock lock(inboxMutex);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  while (!closed && inbox.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    lock.WaitFor(inboxCv, left);
  }
  if (inbox.empty()) return false;
  buffer.insert(buffer.end(), inbox.begin(), inbox.end());
  inbox.clear();
  return true;
}

void DirectoryChanges::Impl::Translate(std::vector<Change>& out, bool& overflowed) {
  struct PendingMove {
    uint32_t cookie;
    std::string name;
    bool isDir;
    size_t index;  // of its record in out
    bool paired = false;
    std::vector<int> watches;  // a directory's, when it moved
  };
  std::vector<PendingMove> moves;
  size_t offset = 0;
  bool askedForMore = false;
  while (offset + sizeof(inotify_event) <= buffer.size()) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
    size_t size = sizeof(inotify_event) + ev->len;
    if (offset + size > buffer.size()) break;
    offset += size;
    // The second half of a rename is queued together with the first; fetch it when the
    // first half ended the buffer, so that the two pair up.
    if ((ev->mask & IN_MOVED_FROM) && offset >= buffer.size() && !askedForMore) {
      askedForMore = true;
      size_t at = static_cast<size_t>(reinterpret_cast<const char*>(ev) - buffer.data());
      if (ReadMore()) ev = reinterpret_cast<const inotify_event*>(buffer.data() + at);
    }
    if (rootGone) continue;  // the rest concerns a directory no longer at this path
    if (ev->mask & IN_Q_OVERFLOW) {
      overflowed = true;
      continue;
    }
    if (ev->mask & IN_IGNORED) {
      if (ev->wd == rootWd) rootGone = true;
      Forget(ev->wd);
      continue;
    }
    if (ev->wd == rootWd && (ev->mask & IN_DELETE_SELF)) {
      rootGone = true;
      continue;
    }
    if (ev->mask & IN_MOVE_SELF) {
      // The watched directory renamed or moved: what it holds is no longer under its path.
      // (Sub-directories' own moves come with their parent's records.)
      // Only a root no longer at its path is gone: a watch set up just after its directory
      // was moved here shares the kernel's watch and may be handed that move.
      if (ev->wd == rootWd && !RootStillThere()) {
        LoseRoot(out);
      }
      continue;
    }
    auto it = wdToRel.find(ev->wd);
    if (it == wdToRel.end() || ev->len == 0) continue;
    std::string name = JoinRelative(it->second, ev->name);
    if (scope == Scope::kTopLevel) {
      // A directory that left may be followed at once by another under its name, which the
      // owner may not tell from the one it still watches: it looks again a moment later.
      if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_MOVED_FROM | IN_DELETE))) SweepSoon(it->second);
      if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO)))
        out.push_back({FILE_ACTION_ADDED, name, true});
      continue;
    }
    if (ev->mask & IN_ISDIR) {
      SweepSoon(it->second);
      if (ev->mask & IN_CREATE) {
        AddTree(name, &out);
      } else if (ev->mask & IN_MOVED_FROM) {
        // The old name's documents leave where the move happened, before anything a new
        // directory of that name brings; the record is completed once the move is paired or not.
        moves.push_back({ev->cookie, name, true, out.size(), false, WatchesOfTree(name)});
        out.push_back({FILE_ACTION_REMOVED, name, true});
      } else if (ev->mask & IN_MOVED_TO) {
        auto from = std::find_if(moves.begin(), moves.end(),
                                 [&](const PendingMove& m) { return m.cookie == ev->cookie && !m.paired; });
        if (from != moves.end()) {
          // Renamed within the tree: whatever the old name held leaves (the new name may be
          // gone again before it is listed), and what the new name holds now is renamed in.
          from->paired = true;
          RenameTree(from->watches, from->name, name);
          // A directory that came from another tree and was renamed before this watch read
          // its arrival has no watches to carry over: it is watched under its new name here.
          AddTree(name, nullptr);
          std::vector<std::string> files;
          ListFiles(name, files);
          for (const auto& file : files) {
            out.push_back({FILE_ACTION_RENAMED_OLD_NAME, from->name + file.substr(name.size())});
            out.push_back({FILE_ACTION_RENAMED_NEW_NAME, file});
          }
        } else {
          AddTree(name, &out);
        }
      }
      continue;
    }
    if (ev->mask & IN_CREATE) {
      out.push_back({FILE_ACTION_ADDED, name});
    } else if (ev->mask & IN_DELETE) {
      out.push_back({FILE_ACTION_REMOVED, name});
    } else if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
      // A run of writes to one file is one change.
      if (out.empty() || out.back().action != FILE_ACTION_MODIFIED || out.back().name != name)
        out.push_back({FILE_ACTION_MODIFIED, name});
    } else if (ev->mask & IN_MOVED_FROM) {
      moves.push_back({ev->cookie, name, false, out.size(), false, {}});
      out.push_back({FILE_ACTION_RENAMED_OLD_NAME, name});
    } else if (ev->mask & IN_MOVED_TO) {
      auto from = std::find_if(moves.begin(), moves.end(),
                               [&](const PendingMove& m) { return m.cookie == ev->cookie && !m.paired; });
      if (from != moves.end()) {
        from->paired = true;
        out.push_back({FILE_ACTION_RENAMED_NEW_NAME, name});
      } else {
        out.push_back({FILE_ACTION_ADDED, name});  // moved in from outside the tree
      }
    }
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
  // A move whose other half never came left the tree.
  for (const auto& move : moves) {
    if (move.paired) continue;
    if (move.isDir) {
      DropTree(move.watches);
    } else {
      out[move.index].action = FILE_ACTION_REMOVED;
    }
  }
}

}  // namespace platform::dirwatch
