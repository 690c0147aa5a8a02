// Change notifications of a directory tree: actions, rename pairing, new directories, overflow.
#include "platform/dirwatch/DirectoryChanges.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support/TempDir.h"

namespace fs = std::filesystem;
using platform::dirwatch::Change;
using platform::dirwatch::DirectoryChanges;
using testsupport::TempDir;

namespace {

void Write(const fs::path& path, const std::string& text = "x") {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Reads until the record of the file `end` arrives (end markers are named END...); a guard ends a watch that hangs, so
// that a fault fails the test instead of blocking it.
std::vector<Change> ReadUntil(DirectoryChanges& changes, const std::string& end) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) changes.Close();
  });
  std::vector<Change> all;
  std::vector<Change> batch;
  bool seen = false;
  while (!seen && changes.Read(batch)) {
    for (const auto& change : batch) {
      if (change.name == end) {
        seen = true;
      } else if (change.name.rfind("END", 0) == 0) {
        // What is left of an earlier read's end marker.
      } else if (change.action == FILE_ACTION_MODIFIED && !all.empty() && all.back().action == FILE_ACTION_MODIFIED &&
                 all.back().name == change.name) {
        // A run of writes may reach two reads as two modified records; it is one change.
      } else {
        all.push_back(change);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  guard.join();
  EXPECT_TRUE(seen) << "the watch ended before " << end << " was reported";
  return all;
}

std::string Describe(const std::vector<Change>& changes) {
  std::string text;
  for (const auto& c : changes) text += std::to_string(c.action) + ":" + c.name + " ";
  return text;
}

struct ActionCase {
  const char* title;
  std::function<void(const fs::path& root, const fs::path& outside)> prepare;
  std::function<void(const fs::path& root, const fs::path& outside)> act;
  std::vector<Change> expected;
};

class DirectoryChangesActionsTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(DirectoryChangesActionsTest, ReportsTheActionsOfTheTree) {
  const ActionCase& c = GetParam();
  TempDir root;
  TempDir outside;
  if (c.prepare) c.prepare(root.path(), outside.path());
  DirectoryChanges changes(root.path().string());
  ASSERT_TRUE(changes.IsOpen());
  c.act(root.path(), outside.path());
  Write(root.path() / "END");
  std::vector<Change> got = ReadUntil(changes, "END");
  ASSERT_EQ(got.size(), c.expected.size()) << Describe(got);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].action, c.expected[i].action) << Describe(got);
    EXPECT_EQ(got[i].name, c.expected[i].name) << Describe(got);
    EXPECT_EQ(got[i].directory, c.expected[i].directory) << Describe(got);
  }
}

const std::string kBadName = "bad\xff\xfe name.pdf";

INSTANTIATE_TEST_SUITE_P(
    Actions, DirectoryChangesActionsTest,
    ::testing::Values(
        ActionCase{"created and written",
                   nullptr,
                   [](const fs::path& r, const fs::path&) { Write(r / "a.XML"); },
                   {{FILE_ACTION_ADDED, "a.XML"}, {FILE_ACTION_MODIFIED, "a.XML"}}},
        ActionCase{"rewritten",
                   [](const fs::path& r, const fs::path&) { Write(r / "a.pdf"); },
                   [](const fs::path& r, const fs::path&) { std::ofstream(r / "a.pdf", std::ios::app) << "more"; },
                   {{FILE_ACTION_MODIFIED, "a.pdf"}}},
        ActionCase{"deleted",
                   [](const fs::path& r, const fs::path&) { Write(r / "a.pdf"); },
                   [](const fs::path& r, const fs::path&) { fs::remove(r / "a.pdf"); },
                   {{FILE_ACTION_REMOVED, "a.pdf"}}},
        ActionCase{"renamed within the tree",
                   [](const fs::path& r, const fs::path&) {
                     Write(r / "a.pdf");
                     fs::create_directory(r / "sub");
                   },
                   [](const fs::path& r, const fs::path&) { fs::rename(r / "a.pdf", r / "sub" / "b.pdf"); },
                   {{FILE_ACTION_RENAMED_OLD_NAME, "a.pdf"}, {FILE_ACTION_RENAMED_NEW_NAME, "sub/b.pdf"}}},
        ActionCase{"moved out of the tree",
                   [](const fs::path& r, const fs::path&) { Write(r / "a.pdf"); },
                   [](const fs::path& r, const fs::path& o) { fs::rename(r / "a.pdf", o / "a.pdf"); },
                   {{FILE_ACTION_REMOVED, "a.pdf"}}},
        ActionCase{"moved into the tree",
                   [](const fs::path&, const fs::path& o) { Write(o / "in.pdf"); },
                   [](const fs::path& r, const fs::path& o) { fs::rename(o / "in.pdf", r / "in.pdf"); },
                   {{FILE_ACTION_ADDED, "in.pdf"}}},
        ActionCase{"deep in an existing sub-directory",
                   [](const fs::path& r, const fs::path&) { fs::create_directories(r / "x" / "y"); },
                   [](const fs::path& r, const fs::path&) { Write(r / "x" / "y" / "f.pdf"); },
                   {{FILE_ACTION_ADDED, "x/y/f.pdf"}, {FILE_ACTION_MODIFIED, "x/y/f.pdf"}}},
        ActionCase{"directory renamed within the tree",
                   [](const fs::path& r, const fs::path&) {
                     fs::create_directory(r / "d");
                     Write(r / "d" / "a.pdf");
                   },
                   [](const fs::path& r, const fs::path&) { fs::rename(r / "d", r / "e"); },
                   {{FILE_ACTION_REMOVED, "d", true},
                    {FILE_ACTION_RENAMED_OLD_NAME, "d/a.pdf"},
                    {FILE_ACTION_RENAMED_NEW_NAME, "e/a.pdf"}}},
        // Whatever the old name held leaves, even when the new name is gone by the time it is
        // looked at.
        ActionCase{"directory renamed then moved out",
                   [](const fs::path& r, const fs::path&) {
                     fs::create_directory(r / "d");
                     Write(r / "d" / "a.pdf");
                   },
                   [](const fs::path& r, const fs::path& o) {
                     fs::rename(r / "d", r / "e");
                     fs::rename(r / "e", o / "e");
                   },
                   {{FILE_ACTION_REMOVED, "d", true}, {FILE_ACTION_REMOVED, "e", true}}},
        ActionCase{"directory moved out of the tree",
                   [](const fs::path& r, const fs::path&) {
                     fs::create_directories(r / "d" / "e");
                     Write(r / "d" / "e" / "a.pdf");
                   },
                   [](const fs::path& r, const fs::path& o) { fs::rename(r / "d", o / "d"); },
                   {{FILE_ACTION_REMOVED, "d", true}}},
        ActionCase{"directory moved into the tree",
                   [](const fs::path&, const fs::path& o) {
                     fs::create_directories(o / "m" / "n");
                     Write(o / "m" / "n" / "a.pdf");
                   },
                   [](const fs::path& r, const fs::path& o) { fs::rename(o / "m", r / "m"); },
                   {{FILE_ACTION_ADDED, "m/n/a.pdf"}}},
        ActionCase{"name that is not UTF-8",
                   nullptr,
                   [](const fs::path& r, const fs::path&) { Write(r / kBadName); },
                   {{FILE_ACTION_ADDED, kBadName}, {FILE_ACTION_MODIFIED, kBadName}}}),
    [](const ::testing::TestParamInfo<ActionCase>& info) {
      std::string name = info.param.title;
      for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(DirectoryChangesTest, NewDirectoriesAreWatchedAndTheirFilesReported) {
  TempDir root;
  DirectoryChanges changes(root.path().string());
  ASSERT_TRUE(changes.IsOpen());
  // The file may land before the new directories' watches exist: it is reported all the same.
  fs::create_directories(root.path() / "x" / "y" / "z");
  Write(root.path() / "x" / "y" / "z" / "early.pdf");
  Write(root.path() / "END1");
  std::vector<Change> got = ReadUntil(changes, "END1");
  bool early = false;
  for (const auto& c : got) {
    EXPECT_EQ(c.name, "x/y/z/early.pdf") << Describe(got);
    if (c.action == FILE_ACTION_ADDED) early = true;
  }
  EXPECT_TRUE(early) << Describe(got);
  // Once watched, the new directory reports its changes like any other.
  Write(root.path() / "x" / "y" / "z" / "late.pdf");
  Write(root.path() / "END2");
  got = ReadUntil(changes, "END2");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().action, FILE_ACTION_ADDED);
  EXPECT_EQ(got.front().name, "x/y/z/late.pdf");
}

TEST(DirectoryChangesTest, ARenamedDirectoryReportsUnderItsNewName) {
  TempDir root;
  fs::create_directories(root.path() / "d" / "inner");
  DirectoryChanges changes(root.path().string());
  ASSERT_TRUE(changes.IsOpen());
  fs::rename(root.path() / "d", root.path() / "e");
  Write(root.path() / "END1");
  std::vector<Change> renamed = ReadUntil(changes, "END1");
  ASSERT_EQ(renamed.size(), 1u) << Describe(renamed);  // the old name left; nothing to rename
  EXPECT_EQ(renamed[0].name, "d");
  EXPECT_TRUE(renamed[0].directory);
  Write(root.path() / "e" / "inner" / "b.pdf");
  Write(root.path() / "END2");
  std::vector<Change> got = ReadUntil(changes, "END2");
  ASSERT_EQ(got.size(), 2u) << Describe(got);
  EXPECT_EQ(got[0].action, FILE_ACTION_ADDED);
  EXPECT_EQ(got[0].name, "e/inner/b.pdf");
}

// A directory moved out and made again under its name: the old one's removal comes before
// anything of the new one, and the new one is watched.
TEST(DirectoryChangesTest, ADirectoryMovedOutAndMadeAgainIsWatched) {
  TempDir root;
  TempDir outside;
  fs::create_directory(root.path() / "d");
  Write(root.path() / "d" / "a.pdf");
  DirectoryChanges changes(root.path().string());
  ASSERT_TRUE(changes.IsOpen());
  fs::rename(root.path() / "d", outside.path() / "d");
  fs::create_directory(root.path() / "d");
  Write(root.path() / "d" / "a.pdf");
  Write(root.path() / "END1");
  std::vector<Change> got = ReadUntil(changes, "END1");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().action, FILE_ACTION_REMOVED) << Describe(got);
  EXPECT_EQ(got.front().name, "d") << Describe(got);
  EXPECT_TRUE(got.front().directory) << Describe(got);
  Write(root.path() / "d" / "late.pdf");
  Write(root.path() / "END2");
  got = ReadUntil(changes, "END2");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().action, FILE_ACTION_ADDED);
  EXPECT_EQ(got.front().name, "d/late.pdf");
}

// A directory moved in and renamed before the watch read its arrival: the arrival finds
// nothing under the first name, and the rename has no watches to carry over. It is watched
// under its new name all the same, whether another watch followed it before or not.
class DirectoryChangesMovedInAndRenamedTest : public ::testing::TestWithParam<bool> {};

TEST_P(DirectoryChangesMovedInAndRenamedTest, IsWatchedUnderItsNewName) {
  TempDir root;
  TempDir other;
  fs::create_directories(other.path() / "d" / "inner");
  Write(other.path() / "d" / "inner" / "a.pdf");
  std::unique_ptr<DirectoryChanges> source;
  if (GetParam()) source = std::make_unique<DirectoryChanges>(other.path().string());
  DirectoryChanges changes(root.path().string());
  ASSERT_TRUE(changes.IsOpen());
  fs::rename(other.path() / "d", root.path() / "d");
  fs::rename(root.path() / "d", root.path() / "e");
  if (source) {
    Write(other.path() / "END0");
    ReadUntil(*source, "END0");
  }
  Write(root.path() / "END1");
  std::vector<Change> got = ReadUntil(changes, "END1");
  bool arrived = false;
  for (const auto& c : got)
    arrived = arrived || (c.name == "e/inner/a.pdf" &&
                          (c.action == FILE_ACTION_ADDED || c.action == FILE_ACTION_RENAMED_NEW_NAME));
  EXPECT_TRUE(arrived) << Describe(got);
  Write(root.path() / "e" / "late.pdf");
  Write(root.path() / "e" / "inner" / "later.pdf");
  Write(root.path() / "END2");
  got = ReadUntil(changes, "END2");
  std::vector<std::string> added;
  for (const auto& c : got)
    if (c.action == FILE_ACTION_ADDED) added.push_back(c.name);
  EXPECT_EQ(added, (std::vector<std::string>{"e/late.pdf", "e/inner/later.pdf"})) << Describe(got);
}

INSTANTIATE_TEST_SUITE_P(FromAnotherTree, DirectoryChangesMovedInAndRenamedTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "watched" : "unwatched");
                         });

// The calling thread without its effective capabilities, until the end of the scope, so that
// root's reading of every directory does not hide a refusal (the rest of the process keeps
// them: the inotify hub's thread must go on).
class ThreadWithoutCapabilities {
 public:
  ThreadWithoutCapabilities() {
    ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
    __user_cap_data_struct none[2] = {saved_[0], saved_[1]};
    none[0].effective = none[1].effective = 0;
    ok_ = ok_ && ::syscall(SYS_capset, &header_, none) == 0;
  }
  ~ThreadWithoutCapabilities() {
    if (ok_) ::syscall(SYS_capset, &header_, saved_);
  }
  bool ok() const { return ok_; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2] = {};
  bool ok_ = false;
};

// A directory whose watch was refused when it appeared (it could not be read for a moment)
// is watched within seconds once it can be, though nothing happens in its parent again.
TEST(DirectoryChangesTest, ADirectoryRefusedAWatchIsWatchedOnceItCanBe) {
  TempDir root;
  DirectoryChanges changes(root.path().string());
  ASSERT_TRUE(changes.IsOpen());
  ThreadWithoutCapabilities plain;
  ASSERT_TRUE(plain.ok());
  fs::create_directory(root.path() / "d");
  fs::permissions(root.path() / "d", fs::perms::none);
  Write(root.path() / "END1");
  ReadUntil(changes, "END1");
  fs::permissions(root.path() / "d", fs::perms::owner_all);
  Write(root.path() / "d" / "a.pdf");
  Write(root.path() / "d" / "END2");
  const std::vector<Change> got = ReadUntil(changes, "d/END2");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().name, "d/a.pdf") << Describe(got);
}

// A top-level watch reports the directories that appear in the watched directory, made there
// or moved in, and nothing else.
TEST(DirectoryChangesTest, ATopLevelWatchReportsNewDirectoriesOnly) {
  TempDir root;
  TempDir outside;
  fs::create_directories(root.path() / "old");
  fs::create_directories(outside.path() / "m");
  DirectoryChanges changes(root.path().string(), platform::dirwatch::Scope::kTopLevel);
  ASSERT_TRUE(changes.IsOpen());
  Write(root.path() / "file.pdf");
  Write(root.path() / "old" / "inner.pdf");
  fs::create_directories(root.path() / "old" / "deeper");
  fs::create_directories(root.path() / "made" / "below");
  fs::rename(outside.path() / "m", root.path() / "m");
  fs::create_directories(root.path() / "ENDDIR");
  std::vector<Change> got = ReadUntil(changes, "ENDDIR");
  ASSERT_EQ(got.size(), 2u) << Describe(got);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].action, FILE_ACTION_ADDED);
    EXPECT_EQ(got[i].name, i == 0 ? "made" : "m");
    EXPECT_TRUE(got[i].directory);
  }
}

TEST(DirectoryChangesTest, OverflowYieldsAnEmptyReadAndTheWatchGoesOn) {
  TempDir root;
  DirectoryChanges changes(root.path().string());
  ASSERT_TRUE(changes.IsOpen());
  int queued = 16384;
  if (std::ifstream limits("/proc/sys/fs/inotify/max_queued_events"); limits) limits >> queued;
  for (int i = 0; i <= queued; ++i) {
    int fd = open((root.path() / ("f" + std::to_string(i) + ".pdf")).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  // A directory made while the queue is full is only found by the rescan after the overflow.
  fs::create_directory(root.path() / "late");
  std::vector<Change> batch;
  bool emptyRead = false;
  while (changes.Overflows() == 0) {
    ASSERT_TRUE(changes.Read(batch));
    emptyRead = batch.empty();
  }
  EXPECT_TRUE(emptyRead);
  EXPECT_EQ(changes.Overflows(), 1u);
  Write(root.path() / "late" / "a.pdf");
  Write(root.path() / "END");
  std::vector<Change> got = ReadUntil(changes, "END");
  bool late = false;
  for (const auto& c : got)
    if (c.name == "late/a.pdf" && c.action == FILE_ACTION_ADDED) late = true;
  EXPECT_TRUE(late) << Describe(got);
}

TEST(DirectoryChangesTest, ReadEndsWhenTheWatchedDirectoryIsRemoved) {
  TempDir parent;
  fs::path dir = parent.path() / "watched";
  fs::create_directories(dir / "sub");
  Write(dir / "sub" / "a.pdf");
  DirectoryChanges changes(dir.string());
  ASSERT_TRUE(changes.IsOpen());
  fs::remove_all(dir);
  std::vector<Change> batch;
  std::vector<Change> all;
  while (changes.Read(batch)) all.insert(all.end(), batch.begin(), batch.end());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().action, FILE_ACTION_REMOVED);
  EXPECT_EQ(all.front().name, "sub/a.pdf");
  EXPECT_FALSE(changes.Read(batch));
}

// The watched directory renamed, or moved with a directory above it: its tree is reported gone
// once, and the watch ends.
class DirectoryChangesRootMovedTest : public ::testing::TestWithParam<bool> {};

TEST_P(DirectoryChangesRootMovedTest, ReportsTheTreeGoneAndEnds) {
  const bool ancestor = GetParam();
  TempDir parent;
  fs::path dir = parent.path() / "above" / "watched";
  fs::create_directories(dir / "sub");
  Write(dir / "sub" / "a.pdf");
  DirectoryChanges changes(dir.string());
  ASSERT_TRUE(changes.IsOpen());
  if (ancestor) {
    fs::rename(parent.path() / "above", parent.path() / "elsewhere");
    // Nothing marks the move itself: the next change in the tree finds its path gone.
    Write(parent.path() / "elsewhere" / "watched" / "sub" / "b.pdf");
  } else {
    fs::rename(dir, parent.path() / "above" / "renamed");
  }
  std::vector<Change> batch;
  std::vector<Change> all;
  while (changes.Read(batch)) all.insert(all.end(), batch.begin(), batch.end());
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().action, FILE_ACTION_REMOVED) << Describe(all);
  EXPECT_EQ(all.back().name, "") << Describe(all);
  EXPECT_TRUE(all.back().directory);
  EXPECT_FALSE(changes.Read(batch));
}

INSTANTIATE_TEST_SUITE_P(Moves, DirectoryChangesRootMovedTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AboveIt" : "ItsOwnName");
                         });

TEST(DirectoryChangesTest, CloseWakesABlockedRead) {
  TempDir root;
  DirectoryChanges changes(root.path().string());
  ASSERT_TRUE(changes.IsOpen());
  std::atomic<bool> result{true};
  std::thread reader([&] {
    std::vector<Change> batch;
    result = changes.Read(batch);
  });
  changes.Close();
  reader.join();
  EXPECT_FALSE(result);
}

TEST(DirectoryChangesTest, AMissingDirectoryDoesNotOpen) {
  TempDir root;
  DirectoryChanges missing((root.path() / "nothing").string());
  EXPECT_FALSE(missing.IsOpen());
  Write(root.path() / "file");
  DirectoryChanges file((root.path() / "file").string());
  EXPECT_FALSE(file.IsOpen());
  std::vector<Change> batch;
  EXPECT_FALSE(missing.Read(batch));
}

TEST(DirectoryChangesTest, ManyWatchesShareTheUsersFewInotifyInstances) {
  // More trees than the default per-user limit of 128 inotify instances.
  TempDir root;
  std::vector<std::unique_ptr<DirectoryChanges>> watches;
  for (int i = 0; i < 300; ++i) {
    fs::create_directories(root.path() / std::to_string(i));
    watches.push_back(std::make_unique<DirectoryChanges>((root.path() / std::to_string(i)).string()));
    ASSERT_TRUE(watches.back()->IsOpen()) << i;
    ASSERT_TRUE(watches.back()->TakeWatchFailures().empty());
  }
  Write(root.path() / "299" / "a.pdf");
  Write(root.path() / "299" / "END");
  std::vector<Change> got = ReadUntil(*watches.back(), "END");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().name, "a.pdf");
  // A watch of the same directory by two objects: each sees the change, and one ending its
  // watch leaves the other's.
  DirectoryChanges twin((root.path() / "7").string());
  watches[7].reset();
  Write(root.path() / "7" / "b.pdf");
  Write(root.path() / "7" / "END");
  got = ReadUntil(twin, "END");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().name, "b.pdf");
}

}  // namespace
