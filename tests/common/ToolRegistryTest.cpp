// CTool_Registry over a registry store in a temporary root.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CommonTestSupport.h"
#include "common/Tool_Registry.h"
#include "platform/registry.h"
#include "support/ScopedEnv.h"

namespace {

constexpr const char* kOptions = "Software\\Tarnholt Application\\Veltrane\\Options";

class ToolRegistryTest : public ::testing::Test {
 protected:
  commontest::TempDir root;
  testsupport::ScopedEnv env_;
  // The registry store is rooted in the temporary directory through VELTRANE_REGISTRY_ROOT before
  // any key is opened, so every value written here is private to this test; TearDown restores the
  // variable.
  void SetUp() override {
    env_.Set("VELTRANE_REGISTRY_ROOT", root.path().string());
    auto key = platform::registry::Key::Open(kOptions, true);
    ASSERT_TRUE(key);
    key->SetString("FolderList", "/data/Pellavox Folders.xml");
    // Max holds 255 characters and TooLong holds 256, on either side of the longest value
    // ReadString accepts.
    key->SetString("Max", std::string(255, 'm'));
    key->SetString("TooLong", std::string(256, 'l'));
    key->SetString("Empty", "");
    // The explicit length of 12 keeps the embedded NUL; built from a plain C string, the value
    // would stop at it.
    key->SetString("WithNul", std::string("before\0after", 12));
  }
  void TearDown() override { env_.Restore(); }
};

TEST_F(ToolRegistryTest, ReadsStringValues) {
  CTool_Registry registry;
  ASSERT_EQ(registry.Open(HKEY_LOCAL_MACHINE, kOptions), TRUE);
  struct Case {
    const char* name;
    BOOL ok;
    std::string value;
  };
  // Value names match regardless of case, a read stops at an embedded NUL, and a 256-character
  // value fails with an empty result.
  const Case cases[] = {
      {"FolderList", TRUE, "/data/Pellavox Folders.xml"},
      {"folderlist", TRUE, "/data/Pellavox Folders.xml"},
      {"Max", TRUE, std::string(255, 'm')},
      {"TooLong", FALSE, ""},
      {"Empty", TRUE, ""},
      {"WithNul", TRUE, "before"},
      {"Missing", FALSE, ""},
  };
  for (const Case& c : cases) {
    // Each read starts from "stale" to show that a failed read clears the output instead of
    // leaving it unchanged.
    CString value("stale");
    EXPECT_EQ(registry.ReadString(c.name, value), c.ok) << c.name;
    EXPECT_EQ(value.str(), c.value) << c.name;
  }
}

TEST_F(ToolRegistryTest, MissingKeyAndClosedKey) {
  CTool_Registry registry;
  EXPECT_EQ(registry.Open(HKEY_LOCAL_MACHINE, "Software\\Nobody\\Here"), FALSE);
  EXPECT_FALSE(registry.IsOpen());
  CString value("stale");
  EXPECT_EQ(registry.ReadString("FolderList", value), FALSE);
  EXPECT_TRUE(value.IsEmpty());
  // Close returns 0 on a key that never opened, and again when called a second time.
  EXPECT_EQ(registry.Close(), 0);
  EXPECT_EQ(registry.Close(), 0);

  // Key paths also accept forward slashes and any letter case.
  ASSERT_EQ(registry.Open(HKEY_LOCAL_MACHINE, "software/tarnholt application/veltrane/options"), TRUE);
  EXPECT_TRUE(registry.IsOpen());
  registry.Close();
  // After Close, reads fail even though the key had been open.
  EXPECT_EQ(registry.ReadString("FolderList", value), FALSE);
  // The local machine's keys are not the current user's.
  EXPECT_EQ(registry.Open(HKEY_CURRENT_USER, kOptions), FALSE);
}

}  // namespace
