/*
 * Checks the whole-file writer and reader, the regular-file opener and the flock lock from
 * platform/safefile. A whole write must replace the content and keep the file's permission bits.
 * When a step fails, whether from a full disk or from a write, fsync or rename fault injected
 * through fileio's fault seam, the old content must stay, no temporary may be left and errno must
 * hold the failing step's error. OpenRegular must refuse anything but a regular file without
 * blocking, and a held exclusive lock makes TryLock fail until it is released.
 */
#include "platform/safefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fileio.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"

namespace {

TEST(SafeFileTest, WholeWriteReplacesAndKeepsMode) {
  testsupport::TempDir dir;
  const std::string path = dir / "config.xml";
  ASSERT_TRUE(safefile::WriteWhole(path, "old", 0600));
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
  // No mode is passed here, so the 0600 checked below can only come from the file being replaced.
  ASSERT_TRUE(safefile::WriteWhole(path, "new content"));
  std::string read;
  ASSERT_TRUE(safefile::ReadWhole(path, read));
  EXPECT_EQ(read, "new content");
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0600));
  // Exactly one entry means the temporary used for the write was renamed into place or removed.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
}

TEST(SafeFileTest, FailedWholeWriteOnFullDiskKeepsTheOldFile) {
  // A 64 KiB mount is small enough to fill on purpose; where it cannot be mounted the test is
  // skipped with the reason fs gives.
  testsupport::SmallTmpfs fs(64 * 1024);
  if (!fs.mounted()) GTEST_SKIP() << fs.why();
  const std::string path = fs / "config.xml";
  ASSERT_TRUE(safefile::WriteWhole(path, std::string(297, 'a')));
  // One MiB is sixteen times the whole mount, so this write has to fail.
  EXPECT_FALSE(safefile::WriteWhole(path, std::string(1 << 20, 'b')));
  std::string read;
  ASSERT_TRUE(safefile::ReadWhole(path, read));
  EXPECT_EQ(read, std::string(297, 'a'));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(fs.str()), {}), 1) << "no temporary left";
}

// Every step of a whole write that can fail leaves the old file and no temporary, and
// reports the step's error; a plain user reaches these paths through the fault seam.
TEST(SafeFileTest, AFailedStepOfAWholeWriteKeepsTheOldFile) {
  using fileio::faults::Call;
  using fileio::faults::ScopedFault;
  struct Case {
    const char* step;
    Call call;
    int error;
  };
  const Case cases[] = {
      {"write", Call::Write, ENOSPC},
      {"fsync", Call::Fsync, EIO},
      {"rename", Call::Rename, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    testsupport::TempDir dir;
    const std::string path = dir / "config.xml";
    ASSERT_TRUE(safefile::WriteWhole(path, "old"));
    {
      // Fails one call of the given kind with the given error; the last line of the loop checks
      // that the next write succeeds.
      ScopedFault fault(c.call, 1, c.error);
      // Cleared first, so the check below sees the error set by this write and not one left over
      // from earlier calls.
      errno = 0;
      EXPECT_FALSE(safefile::WriteWhole(path, "new"));
      EXPECT_EQ(errno, c.error);
    }
    std::string read;
    ASSERT_TRUE(safefile::ReadWhole(path, read));
    EXPECT_EQ(read, "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
    EXPECT_TRUE(safefile::WriteWhole(path, "new")) << "the fault lasted one call";
  }
}

// A disk that fills up part way through: the short write is carried on, then refused.
TEST(SafeFileTest, AWholeWriteThatFillsTheDiskKeepsTheOldFile) {
  testsupport::TempDir dir;
  const std::string path = dir / "config.xml";
  ASSERT_TRUE(safefile::WriteWhole(path, "old"));
  {
    // The size_t form limits how many bytes the writes may take; 1000 bytes cannot fit under a
    // limit of 100.
    fileio::faults::ScopedFault fault(size_t{100});
    errno = 0;
    EXPECT_FALSE(safefile::WriteWhole(path, std::string(1000, 'n')));
    EXPECT_EQ(errno, ENOSPC);
  }
  std::string read;
  ASSERT_TRUE(safefile::ReadWhole(path, read));
  EXPECT_EQ(read, "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
}

TEST(SafeFileTest, OpenRegularRefusesLinksFifosAndDirectories) {
  testsupport::TempDir dir;
  ASSERT_TRUE(safefile::WriteWhole(dir / "target", "secret"));
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(safefile::OpenRegular(dir / "target", O_RDONLY));
  // The link points at a regular file that opens, so only the link itself is refused.
  EXPECT_FALSE(safefile::OpenRegular(dir / "link", O_RDONLY));
  // A read-only open of a FIFO with no writer would wait for one, so the FIFO must be rejected
  // before it is opened.
  EXPECT_FALSE(safefile::OpenRegular(dir / "fifo", O_RDONLY)) << "must neither block nor open";
  EXPECT_FALSE(safefile::OpenRegular(dir.str(), O_RDONLY));
}

TEST(SafeFileTest, TryLockFailsWhileAnotherHolderHasIt) {
  testsupport::TempDir dir;
  const std::string lockPath = dir / "lock";
  safefile::FileLock held(lockPath, safefile::FileLock::Exclusive);
  ASSERT_TRUE(held.locked());
  // flock locks belong to the open file description, so a second open conflicts even
  // within one process, as a second process would.
  EXPECT_FALSE(safefile::FileLock::TryLock(lockPath, safefile::FileLock::Exclusive).locked());
  held.Unlock();
  // Once the first holder unlocks, the same exclusive lock can be taken again.
  EXPECT_TRUE(safefile::FileLock::TryLock(lockPath, safefile::FileLock::Exclusive).locked());
}

}  // namespace
