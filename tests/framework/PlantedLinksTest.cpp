// Files the framework writes where others may write: a link planted in a file's place is
// refused, never written through.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>

#include "TestSupport.h"
#include "framework/UIDGenerator.h"
#include "platform/eventlog.h"

using namespace kestrix_test;

namespace {

struct Writer {
  const char* name;
  std::function<void(const std::string& path)> write;
};
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class PlantedLinkTest : public ::testing::TestWithParam<Writer> {};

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
                                                    ::setenv("VELTRANE_EVENTLOG_FILE", path.c_str(), 1);
                                                    platform::eventlog::Report("Kestrix", EVENTLOG_ERROR_TYPE, 1,
                                                                               {"appended"});
                                                    ::unsetenv("VELTRANE_EVENTLOG_FILE");
                                                  }},
                                           Writer{"UidCounter",
                                                  [](const std::string& path) {
                                                    CUIDGenerator generator(path.c_str(), 1000);
                                                    if (generator.GenerateNewUID() > 0) generator.CommitNewUID();
                                                  }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
