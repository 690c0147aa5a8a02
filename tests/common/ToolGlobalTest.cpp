// CTool_Global: build date, user, operating system and the admin test.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <regex>

#include "CommonTestSupport.h"
#include "common/Tool_Global.h"

namespace {

using commontest::TempDir;

class ToolGlobalTest : public ::testing::Test {
 protected:
  commontest::ErrorLogScope scope;
  TempDir dir;
  CTool_Global global;
  // SetOsReleaseFiles changes state that outlives the fixture, so TearDown puts the default file
  // list back; otherwise later tests would look for files in a temporary directory that no longer
  // exists.
  void TearDown() override { common::detail::SetOsReleaseFiles(common::detail::DefaultOsReleaseFiles()); }
};

TEST_F(ToolGlobalTest, BuildDateTexts) {
  // Compiler dates pad a one-digit day with a space, as in "Jan  1 2024". The expected text is
  // day/month/year with two-digit day and month, so "Sep 30 1999" becomes 30/09/1999.
  const std::pair<const char*, const char*> cases[] = {
      {"Dec 12 2026", "12/12/2026"}, {"Jan  1 2024", "01/01/2024"}, {"Sep 30 1999", "30/09/1999"}};
  for (const auto& [compiler, text] : cases) EXPECT_EQ(CTool_Global::FormatBuildDate(compiler), text) << compiler;
  // The real build version depends on when the binary was built, so only its shape is checked.
  EXPECT_TRUE(std::regex_match(global.GetBuildVersion().str(), std::regex(R"(\d\d/\d\d/\d{4})")));
}

TEST_F(ToolGlobalTest, DateTimeUserAndAdmin) {
  EXPECT_TRUE(std::regex_match(global.GetDateText().str(), std::regex(R"(\d\d/\d\d/\d{4})")));
  EXPECT_TRUE(std::regex_match(global.GetTimeText().str(), std::regex(R"(\d\d:\d\d:\d\d)")));
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(global.GetCurrentUserName(), me->pw_name);
  // Admin here means an effective uid of 0, so the expected value depends on who runs the tests.
  EXPECT_EQ(global.IsUserAdmin(), ::geteuid() == 0 ? TRUE : FALSE);
}

TEST_F(ToolGlobalTest, SystemNameFromOsRelease) {
  struct Case {
    const char* content;
    const char* name;
  };
  // PRETTY_NAME is used when present. Without it, NAME and VERSION are joined by a space with
  // single or double quotes removed. Backslash-escaped quotes inside a value come back as plain
  // quotes.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"NAME=Alpine\nVERSION='3.19'\n", "Alpine 3.19"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
  };
  const std::string file = dir / "os-release";
  // The first listed file does not exist, so the lookup must fall through to the second one.
  common::detail::SetOsReleaseFiles({dir / "absent", file});
  for (const Case& c : cases) {
    commontest::WriteFile(file, c.content);
    const OSVersionInfo info = global.GetOSVersionInfo();
    EXPECT_EQ(info.Name, c.name);
    EXPECT_GE(info.OSCode, 8);
    EXPECT_EQ(info.ServicePack, 0);
  }
}

TEST_F(ToolGlobalTest, MissingOsReleaseIsLoggedAndTheKernelNamesTheSystem) {
  const std::string log = dir / "VeltranelogError.txt";
  // The error log is redirected into the temporary directory so the record written by the failed
  // lookup can be read back.
  PXEXCEPTION::SetErrorLogPath(log.c_str());
  common::detail::SetOsReleaseFiles({dir / "absent"});
  const OSVersionInfo info = global.GetOSVersionInfo();
  EXPECT_FALSE(info.Name.IsEmpty());
  EXPECT_GE(info.OSCode, 8);
  const std::vector<std::string> lines = commontest::ReadLines(log);
  ASSERT_FALSE(lines.empty());
  const std::string& record = lines.back();
  // The record is matched by substrings, so its other fields, such as any time stamp, may vary.
  EXPECT_NE(record.find("Error n\xC2\xB0: 4020, RtlGetVersion was not found\t,Internal n\xC2\xB0: 2, "),
            std::string::npos)
      << record;
  EXPECT_NE(record.find("\tmodule : CTool_Global\tfunction : GetOSVersionInfo\t"), std::string::npos);
}

}  // namespace
