// The framework configuration: registry layout and the typed .PAR parameters.
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"
#include "framework/KestrixConfig.h"
#include "platform/registry.h"

using namespace kestrix_test;

namespace {

const char kKey[] = "Software\\Dunmere\\Kestrix";

class ConfigTest : public ::testing::Test {
 protected:
  // Each test first hands its own temporary tree to UseTree, so registry values written by one
  // test are not seen by the next.
  void SetUp() override { UseTree(tree_); }

  // Opens the product key, creating it if needed, and stores each pair as a string value. An
  // ASSERT failure inside this void helper only returns from the helper, so the calling test keeps
  // running.
  void SetValues(std::initializer_list<std::pair<const char*, const char*>> values) {
    auto key = platform::registry::Key::Open(kKey, true);
    ASSERT_TRUE(key);
    for (const auto& v : values) key->SetString(v.first, v.second);
  }

  TempTree tree_;
};

TEST_F(ConfigTest, MissingValuesGiveTheDefaults) {
  CKestrixConfig c;
  ASSERT_TRUE(c.InitFromRegistry("", "Dunmere", "Kestrix"));
  // With no stored values the root defaults to "/", and each derived directory hangs off it with a
  // trailing separator.
  EXPECT_EQ(std::string(c.GetRootDir()), "/");
  EXPECT_EQ(std::string(c.GetParDir()), "/Par/");
  EXPECT_EQ(std::string(c.GetUIDsDir()), "/UIDs/");
  EXPECT_EQ(std::string(c.GetBinServerDir()), "/Bin/Server/");
  EXPECT_EQ(c.GetProcessorID(), 0);
}

TEST_F(ConfigTest, NoFirmOrProductFails) {
  CKestrixConfig c;
  // An empty firm name or an empty product name is enough to make the init fail.
  EXPECT_FALSE(c.InitFromRegistry("", "", "Kestrix"));
  EXPECT_FALSE(c.InitFromRegistry("", "Dunmere", ""));
}

// A stored system name and configuration name, together with the current configuration directory
// they are expected to produce.
struct LayoutCase {
  const char* system;
  const char* config;
  const char* currentConfigDir;
};

class ConfigLayoutTest : public ConfigTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(ConfigLayoutTest, DirectoriesFollowSystemAndConfiguration) {
  // The current configuration directory is the systems directory plus the system name and then the
  // configuration name, each with a trailing separator. An empty configuration drops its own
  // level, while an empty system or "Vantrel Configuration" leaves just the systems directory, as
  // the four cases show.
  SetValues({{"KestrixRootDir", "/opt/k"},
             {"CustomersSystemsDir", "/srv/sys"},
             {"SystemName", GetParam().system},
             {"ConfigName", GetParam().config},
             {"MainServerName", "main"}});
  auto key = platform::registry::Key::Open(kKey, false);
  // 0x10003 is 65539. Only the low 16 bits are kept, which gives 3.
  key->SetDword("ProcessorID", 0x10003);
  CKestrixConfig c;
  ASSERT_TRUE(c.InitFromRegistry("", "Dunmere", "Kestrix"));
  EXPECT_EQ(c.GetProcessorID(), 3);  // the low 16 bits
  EXPECT_EQ(std::string(c.GetRootDir()), "/opt/k/");
  EXPECT_EQ(std::string(c.GetCustomersSystemsDir()), "/srv/sys/");
  EXPECT_EQ(std::string(c.GetCurrentConfigDir()), GetParam().currentConfigDir);
  // The Par directory follows the configuration, while the Bin directories stay under the root.
  EXPECT_EQ(std::string(c.GetParDir()), std::string(GetParam().currentConfigDir) + "Par/");
  EXPECT_EQ(std::string(c.GetBinClientsDir()), "/opt/k/Bin/Clients/");
  EXPECT_EQ(std::string(c.GetMainServerName()), "main");
}

INSTANTIATE_TEST_SUITE_P(Systems, ConfigLayoutTest,
                         ::testing::Values(LayoutCase{"S1", "C1", "/srv/sys/S1/C1/"},
                                           LayoutCase{"S1", "", "/srv/sys/S1/"},
                                           LayoutCase{"Vantrel Configuration", "C1", "/srv/sys/"},
                                           LayoutCase{"", "", "/srv/sys/"}));

TEST_F(ConfigTest, MachineNames) {
  // gethostname may leave a truncated name without a terminator, so the buffer starts zeroed and
  // its last byte is never written.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::string upper = host;
  // The local host's name in upper case still counts as local, so the machine name stays empty.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  CKestrixConfig c;
  ASSERT_TRUE(c.InitFromRegistry(upper.c_str(), "Dunmere", "Kestrix"));
  EXPECT_EQ(std::string(c.GetMachineName()), "");
  // Another machine cannot be reached: every text holds the connect failure.
  EXPECT_FALSE(c.InitFromRegistry("server1", "", ""));
  // A remote name gains a leading double backslash unless it already has one, as the next call
  // shows. The init fails because the remote registry cannot be reached.
  EXPECT_EQ(std::string(c.GetMachineName()), "\\\\server1");
  EXPECT_EQ(std::string(c.GetMainServerName()), "**** cannot connect to remote registry ****");
  EXPECT_FALSE(c.InitFromRegistry("\\\\server1", "", ""));
  EXPECT_EQ(std::string(c.GetMachineName()), "\\\\server1");
}

TEST_F(ConfigTest, SaveThenInitRoundTrips) {
  // The constructor keeps the root exactly as given, so Bin/Server shows a doubled separator,
  // "/opt/k//Bin/Server/". Once saved and read back, the root ends with exactly one separator.
  CKestrixConfig saved("/opt/k", "S", "C");
  saved.SetProcessorID(7);
  saved.SetMainServerName("main");
  EXPECT_EQ(std::string(saved.GetBinServerDir()), "/opt/k//Bin/Server/");
  EXPECT_EQ(std::string(saved.GetParDir()), "/opt/k/S/C/Par/");
  ASSERT_TRUE(saved.SaveInRegistry("", "Dunmere", "Kestrix"));
  CKestrixConfig read;
  ASSERT_TRUE(read.InitFromRegistry("", "Dunmere", "Kestrix"));
  EXPECT_EQ(read.GetProcessorID(), 7);
  EXPECT_EQ(std::string(read.GetRootDir()), "/opt/k/");
  EXPECT_EQ(std::string(read.GetSystemName()), "S");
  // Empty texts are passed here, yet the key written by SaveInRegistry is gone afterwards.
  EXPECT_TRUE(read.RemoveRegistryEntries("", "", ""));
  EXPECT_FALSE(platform::registry::Key::Open(kKey, false));
}

class ParametersTest : public ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    config_.SetParDir(tree_.str());
    config_.SetProcessorID(3);
    // Log.PAR holds a [Log#3] section before the general [Log] section. With processor ID 3 set,
    // lookups look in [Log#3] first.
    WriteFile(tree_ / "Log.PAR",
              "[Log#3]\nEmpty=\nNeg=-2\n[Log]\nEmpty=5\nNum=42\nText=abc\nYes1=yes\nYes2=Yes\nYes3=true\n"
              "No1=1\nNo2=Y\nNo3=ON\nDir=/data\nBlankDir=\nEsc=A\\x42C\nEsc2=\\x5Cx41\nBig=300\n");
  }
  CKestrixConfig config_;
};

TEST_F(ParametersTest, LookupPrefersTheProcessorSection) {
  // Empty is present but blank in [Log#3], and that blank wins over the 5 in [Log]. Passing -1 as
  // the processor skips the processor section, so the same key gives 5.
  EXPECT_EQ(std::string(config_.GetParameterString("Log", "Log", "Empty", "d")), "");
  EXPECT_EQ(std::string(config_.GetParameterString(-1, "Log", "Log", "Empty", "d")), "5");
  EXPECT_EQ(std::string(config_.GetParameterString("Log", "Log", "Text", "d")), "abc");
  EXPECT_EQ(std::string(config_.GetParameterString("Log", "Log", "Missing", "d")), "d");
  // A missing key and a missing file both give the default.
  EXPECT_EQ(std::string(config_.GetParameterString("NoFile", "Log", "Text", "d")), "d");
}

TEST_F(ParametersTest, TypedReaders) {
  EXPECT_EQ(config_.GetParameterInt("Log", "Log", "Num", 7), 42);
  EXPECT_EQ(config_.GetParameterInt("Log", "Log", "Missing", 7), 7);
  EXPECT_EQ(config_.GetParameterShort("Log", "Log", "Neg", 0), -2);
  EXPECT_EQ(config_.GetParameterLong("Log", "Log", "Num", 0), 42);
  EXPECT_EQ(config_.GetParameterUint("Log", "Log", "Missing", 9u), 9u);
  // 300 is 0x12C, and the byte reader keeps 0x2C, which is 44.
  EXPECT_EQ(config_.GetParameterByte("Log", "Log", "Big", 0), 44);  // the low 8 bits of 300
  // yes in any case and true read as TRUE. 1, Y and ON all read as FALSE, so the TRUE default is
  // not taken for them.
  for (const char* key : {"Yes1", "Yes2", "Yes3"})
    EXPECT_TRUE(config_.GetParameterBool("Log", "Log", key, FALSE)) << key;
  for (const char* key : {"No1", "No2", "No3"}) EXPECT_FALSE(config_.GetParameterBool("Log", "Log", key, TRUE)) << key;
  EXPECT_TRUE(config_.GetParameterBool("Log", "Log", "Missing", TRUE));
  EXPECT_EQ(std::string(config_.GetParameterDir("Log", "Log", "Dir", "")), "/data/");
  // A blank directory becomes "./", and any other directory gains a trailing separator.
  EXPECT_EQ(std::string(config_.GetParameterDir("Log", "Log", "BlankDir", "")), "./");
  // \x42 expands to B, so A\x42C reads ABC. In Esc2, the backslash produced by \x5C starts a new
  // escape with the x41 that follows, so the value reads A.
  EXPECT_EQ(std::string(config_.GetParameterFormattedString("Log", "Log", "Esc", "")), "ABC");
  EXPECT_EQ(std::string(config_.GetParameterFormattedString("Log", "Log", "Esc2", "")), "A");
}

TEST_F(ParametersTest, WritersChooseTheSectionAndFormat) {
  // Processor -1 writes to the general section and 7 writes to processor 7's section. Each later
  // read sees only its own value.
  EXPECT_TRUE(config_.WriteParameterString(-1, "Out", "Sec", "K", "general"));
  EXPECT_TRUE(config_.WriteParameterString(7, "Out", "Sec", "K", "seven"));
  EXPECT_TRUE(config_.WriteParameterBool(-1, "Out", "Sec", "B", TRUE));
  EXPECT_TRUE(config_.WriteParameterDir(-1, "Out", "Sec", "D", ""));
  EXPECT_TRUE(config_.WriteParameterShort(-1, "Out", "Sec", "S", -2));
  EXPECT_TRUE(config_.WriteParameterByte(-1, "Out", "Sec", "Y", 255));
  EXPECT_EQ(std::string(config_.GetParameterString(7, "Out", "Sec", "K", "")), "seven");
  EXPECT_EQ(std::string(config_.GetParameterString(-1, "Out", "Sec", "K", "")), "general");
  // A boolean is written as "Yes", and an empty directory as "/".
  EXPECT_EQ(std::string(config_.GetParameterString(-1, "Out", "Sec", "B", "")), "Yes");
  EXPECT_TRUE(config_.GetParameterBool(-1, "Out", "Sec", "B", FALSE));
  EXPECT_EQ(std::string(config_.GetParameterString(-1, "Out", "Sec", "D", "")), "/");
  EXPECT_EQ(std::string(config_.GetParameterString(-1, "Out", "Sec", "S", "")), "-2");
  EXPECT_EQ(std::string(config_.GetParameterString(-1, "Out", "Sec", "Y", "")), "255");
  EXPECT_TRUE(config_.DeleteParameter(-1, "Out", "Sec", "K"));
  EXPECT_EQ(std::string(config_.GetParameterString(-1, "Out", "Sec", "K", "gone")), "gone");
  EXPECT_TRUE(config_.DeleteParameterSection(7, "Out", "Sec"));
  // K was already deleted from the general section, so this default shows that processor 7's
  // section itself is gone.
  EXPECT_EQ(std::string(config_.GetParameterString(7, "Out", "Sec", "K", "gone")), "gone");
}

TEST(ConfigSettersTest, DirectoriesGainASeparator) {
  CKestrixConfig c;
  c.SetRootDir("/root");
  EXPECT_EQ(std::string(c.GetRootDir()), "/root/");
  c.SetSystemName("S");
  EXPECT_EQ(std::string(c.GetParDir()), "");  // no setter derives another member
}

}  // namespace
