// CTool_FileSystem on real files and directories.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "CommonTestSupport.h"
#include "common/Tool_FileSystem.h"

// Tests CTool_FileSystem on real files in temporary directories. It covers path text helpers,
// existence checks with wildcard matching, modification times and network path mapping from
// mount-table text. It also covers the locked-file probe, directory creation, deletion and path
// shortening. The fixture points the error log at its own file in SetUp, so tests can check
// whether a failure wrote a record. environ is declared for posix_spawnp, which hands it to the
// child processes.
extern char** environ;

namespace {

using commontest::TempDir;

class ToolFileSystemTest : public ::testing::Test {
 protected:
  commontest::ErrorLogScope scope;
  TempDir logDir;
  std::string logPath = logDir / "VeltranelogError.txt";
  CTool_FileSystem fs;
  void SetUp() override { PXEXCEPTION::SetErrorLogPath(logPath.c_str()); }
};

TEST_F(ToolFileSystemTest, AddBackslash) {
  const std::pair<const char*, const char*> cases[] = {{"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"", ""}, {"/", "/"}};
  for (const auto& [in, out] : cases) {
    CString path(in);
    EXPECT_EQ(fs.AddBackslash(path), TRUE) << in;
    EXPECT_EQ(path, out) << in;
  }
  // A path of MAX_PATH-2 characters may take the slash and reach MAX_PATH-1. A path of MAX_PATH-1
  // is refused and left unchanged, so the result stays below MAX_PATH.
  CString longest(std::string(MAX_PATH - 2, 'a').c_str());
  EXPECT_EQ(fs.AddBackslash(longest), TRUE);
  EXPECT_EQ(longest.GetLength(), MAX_PATH - 1);
  CString tooLong(std::string(MAX_PATH - 1, 'a').c_str());
  EXPECT_EQ(fs.AddBackslash(tooLong), FALSE);
  EXPECT_EQ(tooLong.GetLength(), MAX_PATH - 1);
}

TEST_F(ToolFileSystemTest, ExtensionAndParent) {
  struct Case {
    const char* path;
    const char* extension;
    const char* withoutExtension;
    const char* parent;
  };
  // The extension starts at the last dot after the last slash. Dots in directory names do not
  // count, and a leading-dot name is all extension. For a trailing slash the parent drops only
  // that slash, and the root's parent is "/".
  const Case cases[] = {
      {"/data/inv.2024/doc.PDF", ".PDF", "/data/inv.2024/doc", "/data/inv.2024"},
      {"/data/inv.2024/doc", "", "/data/inv.2024/doc", "/data/inv.2024"},
      {"/data/archive.tar.gz", ".gz", "/data/archive.tar", "/data"},
      {"/data/.hidden", ".hidden", "/data/", "/data"},
      {"/data/dir/", "", "/data/dir/", "/data/dir"},
      {"/file.xml", ".xml", "/file", "/"},
      {"/", "", "/", "/"},
      {"name.txt", ".txt", "name", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.GetExtension(c.path), c.extension) << c.path;
    EXPECT_EQ(fs.GetPathWithoutExtension(c.path), c.withoutExtension) << c.path;
    EXPECT_EQ(fs.GetParentFolder(c.path), c.parent) << c.path;
  }
}

TEST_F(ToolFileSystemTest, ExistenceFollowsFindFirstRules) {
  TempDir dir;
  commontest::WriteFile(dir / "a.pdf", "x");
  std::filesystem::create_directory(dir / "sub");
  struct Case {
    std::string path;
    BOOL exists;
    BOOL directory;
  };
  // Names match like a directory search, so * and ? patterns exist when any entry matches. A
  // trailing slash makes PathExists FALSE but keeps IsDirectory TRUE for a real directory, and
  // after a file name it matches nothing.
  const Case cases[] = {
      {dir / "a.pdf", TRUE, FALSE}, {dir / "sub", TRUE, TRUE},    {dir / "sub/", FALSE, TRUE},
      {dir / "none", FALSE, FALSE}, {dir / "*.pdf", TRUE, FALSE}, {dir / "*.xml", FALSE, FALSE},
      {dir / "a.pd?", TRUE, FALSE}, {"", FALSE, FALSE},           {dir / "a.pdf/", FALSE, FALSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.PathExists(c.path.c_str()), c.exists) << c.path;
    EXPECT_EQ(fs.IsDirectory(c.path.c_str()), c.directory) << c.path;
  }
}

TEST_F(ToolFileSystemTest, LastWriteTime) {
  TempDir dir;
  const std::string file = dir / "t.xml";
  commontest::WriteFile(file, "x");
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(fs.GetLastWriteTime(file.c_str()).GetTime(), 1600000000);
  // Missing paths, with or without a trailing slash, give time 0 rather than an error.
  EXPECT_EQ(fs.GetLastWriteTime((dir / "none").c_str()).GetTime(), 0);
  EXPECT_EQ(fs.GetLastWriteTime((dir / "sub/").c_str()).GetTime(), 0);
}

TEST_F(ToolFileSystemTest, NetworkPaths) {
  const std::string mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "//server/share /mnt/share cifs rw 0 0\n"
      "//server/other /mnt/share/deeper smb3 rw 0 0\n"
      "nas:/export/docs /srv/my\\040docs nfs4 rw 0 0\n"
      "tmpfs /mnt/tmp tmpfs rw 0 0\n";
  // The longest mount point that prefixes the path on whole components wins, and only the cifs,
  // smb3 and nfs4 lines are mapped. \040 in a mount point is read as a space. So /mnt/sharex is
  // not under /mnt/share, and the tmpfs mount is left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"/mnt/share/inv/a.pdf", "//server/share/inv/a.pdf"},
      {"/mnt/share", "//server/share"},
      {"/mnt/share/deeper/x.pdf", "//server/other/x.pdf"},
      {"/mnt/sharex/a.pdf", "/mnt/sharex/a.pdf"},
      {"/srv/my docs/b.xml", "nas:/export/docs/b.xml"},
      {"/mnt/tmp/c.pdf", "/mnt/tmp/c.pdf"},
      {"/home/user/d.pdf", "/home/user/d.pdf"},
      {"//server/share/e.pdf", "//server/share/e.pdf"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(common::detail::MapNetworkPath(in, mounts), out) << in;
  EXPECT_EQ(fs.GetUNCPath(""), "");
  EXPECT_EQ(fs.GetUNCPath(logDir.path().c_str()), logDir.path().c_str());
}

TEST_F(ToolFileSystemTest, LockedProbe) {
  TempDir dir;
  const std::string file = dir / "doc.pdf";
  commontest::WriteFile(file, "0123456789abcdef");
  EXPECT_EQ(fs.IsFileLocked(file.c_str()), FALSE);
  // The probe leaves nothing behind: a second probe and a writer are not held up.
  EXPECT_EQ(fs.IsFileLocked(file.c_str()), FALSE);
  {
    // An open writing descriptor makes the file count as locked, while an open reader does not.
    const int writer = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(fs.IsFileLocked(file.c_str()), TRUE);
    ::close(writer);
  }
  {
    // A reader does not hold the file back.
    const int reader = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(fs.IsFileLocked(file.c_str()), FALSE);
    ::close(reader);
  }
  EXPECT_EQ(fs.IsFileLocked(file.c_str()), FALSE);
  // A missing file and a directory also report TRUE, so this result alone cannot tell a held file
  // from an absent one.
  EXPECT_EQ(fs.IsFileLocked((dir / "missing.pdf").c_str()), TRUE);
  EXPECT_EQ(fs.IsFileLocked(dir.path().c_str()), TRUE);
}

// Another process holding the file: a writer holds it back, a reader does not.
TEST_F(ToolFileSystemTest, FileHeldByAnotherProcessForWritingIsLocked) {
  TempDir dir;
  const std::string file = dir / "held.pdf";
  commontest::WriteFile(file, "content");
  for (const int mode : {O_RDONLY, O_WRONLY}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the file on descriptor 3 before exec and keeps it while sleeping. Once the
    // child is killed and reaped, the file must read as free again.
    posix_spawn_file_actions_addopen(&actions, 3, file.c_str(), mode, 0);
    pid_t child = 0;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(fs.IsFileLocked(file.c_str()), mode == O_WRONLY ? TRUE : FALSE) << mode;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(fs.IsFileLocked(file.c_str()), FALSE);
  }
}

TEST_F(ToolFileSystemTest, WithoutTheRightToLeaseAdvisoryLocksAreSeen) {
  // Only root can switch the forked child to uid and gid 65534. The child's exit code carries the
  // probe result: 1 for locked, 0 for free, 3 if the switch failed, and -1 if the child did not
  // exit normally.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to probe as another user";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string file = dir / "owned-by-root.pdf";
  commontest::WriteFile(file, "0123456789");
  ::chmod(file.c_str(), 0644);
  // The probe runs as an unprivileged user, who may not take a lease on root's file.
  auto probeAsNobody = [&file]() {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      CTool_FileSystem probe;
      ::_exit(probe.IsFileLocked(file.c_str()) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(probeAsNobody(), 0);
  const int holder = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  // A whole-file flock and a 4-byte fcntl write lock are both advisory, yet the probe must report
  // each one. Closing the descriptor drops the fcntl lock, so the file reads as free afterwards.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  EXPECT_EQ(probeAsNobody(), 1);
  ::flock(holder, LOCK_UN);
  struct flock range = {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 4;
  ASSERT_EQ(::fcntl(holder, F_SETLK, &range), 0);
  EXPECT_EQ(probeAsNobody(), 1);
  ::close(holder);
  EXPECT_EQ(probeAsNobody(), 0);
}

TEST_F(ToolFileSystemTest, CreateDirectory) {
  TempDir dir;
  const std::string deep = dir / "a/b/c";
  // Missing parents are created as well, an existing directory counts as success, and an empty
  // path fails without writing a log record.
  EXPECT_EQ(fs.CreateDirectory(deep.c_str()), TRUE);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(fs.CreateDirectory(deep.c_str()), TRUE);
  EXPECT_EQ(fs.CreateDirectory(""), FALSE);
  EXPECT_FALSE(std::filesystem::exists(logPath));

  const std::string taken = dir / "file";
  commontest::WriteFile(taken, "x");
  // A path that is a file, or lies below one, fails and logs error 0 with the path in the text.
  // The log state is reset before each case, so the last line read back is that case's record.
  for (const std::string& path : {taken, taken + "/below"}) {
    PXEXCEPTION::detail::ResetErrorLogState();
    PXEXCEPTION::SetErrorLogPath(logPath.c_str());
    EXPECT_EQ(fs.CreateDirectory(path.c_str()), FALSE) << path;
    const std::string record = commontest::ReadLines(logPath).back();
    EXPECT_NE(record.find("Error n\xC2\xB0: 0, There's an error !\t,Internal n\xC2\xB0: "), std::string::npos);
    EXPECT_NE(record.find(", could not create directory " + path + "\t,line : "), std::string::npos) << record;
    EXPECT_NE(record.find("\tmodule : Tool_FileSystem\tfunction : CTool_FileSystem::CreateDirectory\t,File or "
                          "directory : "),
              std::string::npos);
  }
}

TEST_F(ToolFileSystemTest, DeleteFile) {
  TempDir dir;
  const std::string file = dir / "gone.pdf";
  commontest::WriteFile(file, "x");
  EXPECT_EQ(fs.DeleteFile(file.c_str()), TRUE);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(logPath));

  // Deleting a missing file fails with internal code 2, and the failure is logged under error 4010
  // with function DeleteFileA. A directory is refused and left in place.
  EXPECT_EQ(fs.DeleteFile(file.c_str()), FALSE);
  std::string record = commontest::ReadLines(logPath).back();
  EXPECT_NE(record.find("Error n\xC2\xB0: 4010, Impossible to delete file\t,Internal n\xC2\xB0: 2, "),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("\tmodule : Tool_FileSystem\tfunction : DeleteFileA\t,File or directory : " + file),
            std::string::npos);

  std::filesystem::create_directory(dir / "d");
  EXPECT_EQ(fs.DeleteFile((dir / "d").c_str()), FALSE);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d"));
}

TEST_F(ToolFileSystemTest, CompactPath) {
  const std::string longPath = "/srv/archive/accounting/2024/suppliers/invoices/scanned/invoice-000123.pdf";
  struct Case {
    std::string path;
    int max;
    std::string expected;
  };
  // The result stays below max characters. A path that fits comes back whole. Otherwise the start
  // is cut before "..." and the file name, then the name itself is cut, and a very small max gives
  // only dots or nothing. For max 40, 39 characters are allowed: the name "/invoice-000123.pdf"
  // takes 19 and "..." takes 3, leaving 17 for "/srv/archive/acco".
  const Case cases[] = {
      {"/short/path.pdf", 70, "/short/path.pdf"},
      {longPath, static_cast<int>(longPath.size()) + 1, longPath},
      {longPath, 40, "/srv/archive/acco.../invoice-000123.pdf"},
      {longPath, 25, "/s.../invoice-000123.pdf"},
      {longPath, 15, "invoice-000..."},
      {longPath, 3, ".."},
      {longPath, 0, ""},
  };
  for (const Case& c : cases) {
    const CString result = fs.CompactPath(c.path.c_str(), c.max);
    EXPECT_EQ(result, c.expected.c_str()) << c.max;
    EXPECT_LE(result.GetLength(), c.max > 0 ? c.max - 1 : 0);
  }
}

}  // namespace
