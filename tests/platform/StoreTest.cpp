// The registry store and INI files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/inifile.h"
#include "platform/registry.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

using testsupport::TempDir;

TEST(RegistryTest, KeysAndValuesRoundTripCaseInsensitively) {
  TempDir root;
  testsupport::ScopedEnv registryRoot("VELTRANE_REGISTRY_ROOT", root.path().string());
  // Without the create flag, opening a key that does not exist yields nothing.
  EXPECT_FALSE(platform::registry::Key::Open("Software\\Tarnholt Application\\Veltrane\\Options"));

  auto key = platform::registry::Key::Open("Software\\Tarnholt Application\\Veltrane\\Options", true);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->SetString("FolderList", "/srv/px/Pellavox Folders.xml"));
  ASSERT_TRUE(key->SetDword("Count", 42));
  // Tab, newline and backslash must pass through the store's text form and come back unchanged.
  ASSERT_TRUE(key->SetString("Odd", "tab\there\nline \\ end"));

  // Forward slashes and a different case still name the key created above.
  auto again = platform::registry::Key::Open("software/tarnholt application/VELTRANE/options");
  ASSERT_TRUE(again);
  std::string value;
  ASSERT_TRUE(again->GetString("folderlist", value));
  EXPECT_EQ(value, "/srv/px/Pellavox Folders.xml");
  ASSERT_TRUE(again->GetString("Odd", value));
  EXPECT_EQ(value, "tab\there\nline \\ end");
  DWORD n = 0;
  ASSERT_TRUE(again->GetDword("Count", n));
  EXPECT_EQ(n, 42u);
  EXPECT_FALSE(again->GetString("Missing", value));
  EXPECT_TRUE(again->DeleteValue("Count"));
  EXPECT_FALSE(again->GetDword("Count", n));

  struct stat st {};
  ASSERT_EQ(stat(again->Directory().c_str(), &st), 0);
  // No group or other permission bits may be set on the key's directory.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the store is its owner's only";

  // Parent-directory components must not lead out of the store.
  EXPECT_FALSE(platform::registry::Key::Open("Software\\..\\..\\etc"));
  // An empty machine name means the local store; the made-up remote host name below must fail.
  EXPECT_TRUE(platform::registry::CanConnect(""));
  EXPECT_FALSE(platform::registry::CanConnect("\\\\some-other-host-xyz"));
  registryRoot.Restore();
}

TEST(IniTest, ProfileLookupRules) {
  TempDir dir;
  const auto path = (dir.path() / "Main.PAR").string();
  {
    std::ofstream out(path);
    // Surrounding spaces and quotes, a hex number and a number followed by letters test how values
    // are trimmed and parsed.
    out << "; comment\r\n[Server]\r\n  Name = \"alpha beta\" \r\nPort=0x1F\r\nCount=12abc\r\n\r\n[Other]\r\nName=x\r\n";
  }
  using namespace platform::ini;
  // Section and key match in any case, and the value loses its spaces and quotes.
  EXPECT_EQ(GetString("server", "NAME", "def", path.c_str()), "alpha beta");
  // The default is trimmed too, so its trailing space is dropped.
  EXPECT_EQ(GetString("Server", "Missing", "def ", path.c_str()), "def");
  EXPECT_EQ(GetString("Nope", "Name", "d", path.c_str()), "d");
  EXPECT_EQ(GetString("Server", "Name", "d", "/nonexistent.ini"), "d");
  // A 0x prefix is read as hex, so 1F gives 31.
  EXPECT_EQ(GetInt("Server", "Port", 5, path.c_str()), 31);
  // Parsing stops at the first non-digit, so 12abc gives 12.
  EXPECT_EQ(GetInt("Server", "Count", 5, path.c_str()), 12);
  EXPECT_EQ(GetInt("Server", "Missing", 5, path.c_str()), 5);

  ASSERT_TRUE(WriteString("Server", "Port", "8080", path.c_str()));
  ASSERT_TRUE(WriteString("Server", "New", "v", path.c_str()));
  // A section not yet in the file is added after the existing two, which is why it shows as the
  // third name.
  ASSERT_TRUE(WriteString("Third", "K", "1", path.c_str()));
  EXPECT_EQ(GetInt("Server", "Port", 0, path.c_str()), 8080);
  EXPECT_EQ(GetString("Server", "New", "", path.c_str()), "v");
  EXPECT_EQ(GetString("Other", "Name", "", path.c_str()), "x");
  const auto names = SectionNames(path.c_str());
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[2], "Third");
  const auto server = Section("Server", path.c_str());
  // Name, Port and Count come first, and New, added by the write above, is last.
  ASSERT_EQ(server.size(), 4u);
  EXPECT_EQ(server[3].first, "New");
}
