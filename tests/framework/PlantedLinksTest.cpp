// Files the framework writes where others may write: a link planted in a file's place is
// refused, never written through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "TestSupport.h"
#include "framework/UIDGenerator.h"
#include "platform/eventlog.h"
#include "support/OtherUser.h"
#include "support/ScopedEnv.h"

using namespace kestrix_test;

namespace {

// Names one framework write path and runs it on a given file; PrintTo puts that name into gtest's
// output.
struct Writer {
  const char* name;
  std::function<void(const std::string& path)> write;
};
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class PlantedLinkTest : public ::testing::TestWithParam<Writer> {};

// The victim holds content that no write may reach. The planted path is a symlink to it, and
// whatever the writer does, the victim's bytes must be unchanged afterwards.
TEST_P(PlantedLinkTest, IsNotWrittenThrough) {
  TempTree tree;
  const std::string victim = tree / "root-only", path = tree / "planted";
  WriteFile(victim, "root:x:0:0\n");
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  GetParam().write(path);
  EXPECT_EQ(ReadFile(victim), "root:x:0:0\n");
}

INSTANTIATE_TEST_SUITE_P(Files, PlantedLinkTest,
                         ::testing::Values(Writer{"EventLogFile",
                                                  [](const std::string& path) {
                                                    // Points the event log at the planted link for this
                                                    // one Report call; the variable is restored when the
                                                    // lambda returns.
                                                    const testsupport::ScopedEnv eventLog("VELTRANE_EVENTLOG_FILE",
                                                                                          path);
                                                    platform::eventlog::Report("Kestrix", EVENTLOG_ERROR_TYPE, 1,
                                                                               {"appended"});
                                                  }},
                                           Writer{"UidCounter",
                                                  [](const std::string& path) {
                                                    // Uses the link as the counter file. A new UID is
                                                    // committed only when generation gave a positive
                                                    // value, and neither step may touch the victim.
                                                    CUIDGenerator generator(path.c_str(), 1000);
                                                    if (generator.GenerateNewUID() > 0) generator.CommitNewUID();
                                                  }}),
                         [](const auto& info) { return std::string(info.param.name); });

// An event-log file that another user made first, where anyone may create files (the
// docs' example once used /tmp): root's events do not go to it.
TEST(PlantedEventLogTest, AFileAnotherUserMadeFirstIsNotWritten) {
  // Skips when no second user is available to run code as.
  const std::string why = testsupport::WhyNoOtherUser();
  if (!why.empty()) GTEST_SKIP() << why;
  TempTree tree;
  ::chmod(tree.str().c_str(), 01777);
  const std::string path = tree / "events.log";
  // The other user creates the file exclusively in the sticky, world-writable directory and makes
  // it writable by all. Report must return false rather than append, and the file must stay empty.
  ASSERT_EQ(testsupport::RunAsNobody([&] {
              const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
              return fd >= 0 && ::fchmod(fd, 0666) == 0 ? 0 : 1;
            }),
            0);
  testsupport::ScopedEnv eventLog("VELTRANE_EVENTLOG_FILE", path);
  EXPECT_FALSE(platform::eventlog::Report("Kestrix", EVENTLOG_ERROR_TYPE, 1, {"root's secret"}));
  eventLog.Restore();
  EXPECT_EQ(ReadFile(path), "");
}

}  // namespace
