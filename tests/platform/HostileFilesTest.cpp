// The registry store and INI files where others can write: what another user leaves in
// place of a file or beside it neither blocks a reader, nor feeds it without end, nor
// holds a writer up; and every user who may write a file may take its lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/inifile.h"
#include "platform/registry.h"
#include "platform/safefile.h"
#include "platform/uniquefd.h"
#include "support/OtherUser.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

using testsupport::TempDir;

// What is found in place of a file: each must read as missing, at once.
struct Planted {
  const char* name;
  std::function<int(const std::string& path)> plant;
};
void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class HostileFileTest : public ::testing::TestWithParam<Planted> {};

TEST_P(HostileFileTest, ReadsAsMissingWithoutBlocking) {
  TempDir dir;
  const testsupport::ScopedEnv registryRoot("VELTRANE_REGISTRY_ROOT", (dir / "registry").c_str());
  auto key = platform::registry::Key::Open("Software\\Dunmere", true);
  ASSERT_TRUE(key);
  const std::string values = key->Directory().string() + "/values";
  const std::string par = dir / "SYSTEM.PAR";
  ASSERT_EQ(GetParam().plant(values), 0);
  ASSERT_EQ(GetParam().plant(par), 0);

  std::string value;
  EXPECT_FALSE(key->GetString("FolderList", value));
  EXPECT_EQ(platform::ini::GetString("Options", "Path", "default", par.c_str()), CString("default"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFileTest,
    ::testing::Values(Planted{"Fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666); }},
                      Planted{"LinkToAnEndlessDevice",
                              [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A key tree another user can change: its values are not read, nor written through.
struct ForeignTree {
  const char* name;
  uid_t owner;
  mode_t mode;
};
void PrintTo(const ForeignTree& t, std::ostream* os) { *os << t.name; }

class ForeignRegistryRootTest : public ::testing::TestWithParam<ForeignTree> {};

TEST_P(ForeignRegistryRootTest, IsNotUsed) {
  std::string why = testsupport::WhyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ::chmod(dir.str().c_str(), 0755);
  const std::string root = dir / "registry", key = root + "/Software";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(key.c_str(), 0755), 0);
  ASSERT_TRUE(safefile::WriteWhole(key + "/values", "S\tFolderList\t/home/nobody/folders.xml\n"));
  for (const std::string& d : {root, key}) {
    ASSERT_EQ(::chown(d.c_str(), GetParam().owner, GetParam().owner), 0);
    ASSERT_EQ(::chmod(d.c_str(), GetParam().mode), 0);
  }
  const testsupport::ScopedEnv registryRoot("VELTRANE_REGISTRY_ROOT", root.c_str());
  auto opened = platform::registry::Key::Open("Software");
  std::string value;
  EXPECT_FALSE(opened && opened->GetString("FolderList", value)) << "read " << value;
}

INSTANTIATE_TEST_SUITE_P(Trees, ForeignRegistryRootTest,
                         ::testing::Values(ForeignTree{"OfAnotherUser", testsupport::kNobodyUid, 0755},
                                           ForeignTree{"OthersMayWrite", 0, 0777}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lock file another user planted and holds: it holds the writer up for no time, and the
// write is made.
TEST(LockFilesTest, ALockHeldByAnotherUserHoldsNoWriterUp) {
  std::string why = testsupport::WhyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ::chmod(dir.str().c_str(), 01777);
  const std::string par = dir / "SYSTEM.PAR";
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t holder = testsupport::StartAsNobody([&] {
    UniqueFd fd(::open((par + ".lock").c_str(), O_RDWR | O_CREAT, 0644));
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0) return 1;
    (void)!::write(ready[1], "r", 1);
    char c;
    (void)!::read(release[0], &c, 1);
    return 0;
  });
  ASSERT_GT(holder, 0);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);

  EXPECT_TRUE(platform::ini::WriteString("Options", "Path", "/srv", par.c_str()));
  EXPECT_EQ(platform::ini::GetString("Options", "Path", "", par.c_str()), CString("/srv"));
  (void)!::write(release[1], "g", 1);
  EXPECT_EQ(testsupport::WaitForChild(holder), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// Root writes a parameter file that others may write too; then another user writes it.
TEST(LockFilesTest, EveryUserWhoMayWriteAFileMayLockIt) {
  std::string why = testsupport::WhyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  ::chmod(dir.str().c_str(), 0755);
  const std::string par = dir / "SYSTEM.PAR";
  ASSERT_TRUE(safefile::WriteWhole(par, "[Options]\r\n", 0666));
  ::chmod(par.c_str(), 0666);
  const mode_t oldMask = ::umask(077);
  ASSERT_TRUE(platform::ini::WriteString("Options", "ByRoot", "1", par.c_str()));
  ::umask(oldMask);
  ::chmod(par.c_str(), 0666);  // the whole-file write keeps the mode; this only makes sure

  // The other user cannot replace the file (the directory is root's) but may lock it
  // and, as the lock is all that stops it, take part in the locked update.
  EXPECT_EQ(testsupport::RunAsNobody([&] {
              safefile::FileLock lock(par + ".lock", safefile::FileLock::Exclusive);
              return lock.locked() ? 0 : 1;
            }),
            0);
  // And its write is made, in place, beside root's.
  EXPECT_EQ(testsupport::RunAsNobody(
                [&] { return platform::ini::WriteString("Options", "ByOther", "2", par.c_str()) ? 0 : 1; }),
            0);
  EXPECT_EQ(platform::ini::GetString("Options", "ByRoot", "", par.c_str()), CString("1"));
  EXPECT_EQ(platform::ini::GetString("Options", "ByOther", "", par.c_str()), CString("2"));
}

}  // namespace
