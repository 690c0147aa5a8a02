// The registry store and INI files shared by processes: a reader never misses a value that
// nobody changes while others write, and two writers keep every value both of them wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/inifile.h"
#include "platform/registry.h"
#include "support/Processes.h"
#include "support/TempDir.h"

namespace {

using testsupport::RunInProcesses;
using testsupport::TempDir;

constexpr int kWrites = 100;
constexpr int kReads = 3000;
const char kKeyPath[] = "Software\\Dunmere\\Kestrix";

std::string Name(int writer, int i) { return "W" + std::to_string(writer) + "_" + std::to_string(i); }

class RegistrySharing : public ::testing::Test {
 protected:
  TempDir root;
  void SetUp() override {
    setenv("VELTRANE_REGISTRY_ROOT", root.path().c_str(), 1);
    auto key = platform::registry::Key::Open(kKeyPath, true);
    ASSERT_TRUE(key);
    // Values ahead of the checked one make every rewrite of the value file take a while.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(key->SetString("Filler" + std::to_string(i), std::string(200, 'f')));
    ASSERT_TRUE(key->SetString("Fixed", "kept"));
  }
  void TearDown() override { unsetenv("VELTRANE_REGISTRY_ROOT"); }

  static bool WriteValues(int writer) {
    auto key = platform::registry::Key::Open(kKeyPath);
    if (!key) return false;
    bool all = true;
    for (int i = 0; i < kWrites; ++i) all = key->SetString(Name(writer, i), std::to_string(i)) && all;
    return all;
  }
};

TEST_F(RegistrySharing, AReaderNeverMissesAnUnchangedValue) {
  // Two writers, so that their rewrites of the value file overlap, and one reader.
  ASSERT_TRUE(RunInProcesses(3, [](int index) {
    if (index < 2) return WriteValues(index) || true;  // the reader is what is checked here
    auto key = platform::registry::Key::Open(kKeyPath);
    int misses = 0;
    for (int i = 0; key && i < kReads; ++i) {
      std::string value;
      if (!key->GetString("Fixed", value) || value != "kept") ++misses;
    }
    return key && misses == 0;
  }));
}

TEST_F(RegistrySharing, TwoWritersKeepEveryValue) {
  ASSERT_TRUE(RunInProcesses(2, WriteValues));
  auto key = platform::registry::Key::Open(kKeyPath);
  ASSERT_TRUE(key);
  const auto names = key->ValueNames();
  EXPECT_EQ(names.size(), 101u + 2 * kWrites);
  const std::set<std::string> kept(names.begin(), names.end());
  for (int writer = 0; writer < 2; ++writer)
    for (int i = 0; i < kWrites; ++i) EXPECT_EQ(kept.count(Name(writer, i)), 1u) << Name(writer, i);
}

class IniSharing : public ::testing::Test {
 protected:
  TempDir dir;
  std::string par = dir / "LogServer.PAR";
  void SetUp() override { ASSERT_TRUE(platform::ini::WriteString("Log", "Fixed", "kept", par.c_str())); }

  bool WriteValues(int writer) const {
    bool all = true;
    for (int i = 0; i < kWrites; ++i)
      all = platform::ini::WriteString("Log", Name(writer, i).c_str(), std::to_string(i).c_str(), par.c_str()) && all;
    return all;
  }
};

TEST_F(IniSharing, AReaderNeverGetsTheDefaultForAnUnchangedKey) {
  ASSERT_TRUE(RunInProcesses(3, [&](int index) {
    if (index < 2) return WriteValues(index) || true;  // the reader is what is checked here
    int misses = 0;
    for (int i = 0; i < kReads; ++i)
      if (platform::ini::GetString("Log", "Fixed", "default", par.c_str()) != "kept") ++misses;
    return misses == 0;
  }));
}

TEST_F(IniSharing, TwoWritersKeepEveryKey) {
  ASSERT_TRUE(RunInProcesses(2, [&](int index) { return WriteValues(index); }));
  const auto pairs = platform::ini::Section("Log", par.c_str());
  EXPECT_EQ(pairs.size(), 1u + 2 * kWrites);
  std::set<std::string> kept;
  for (const auto& pair : pairs) kept.insert(pair.first.GetString());
  for (int writer = 0; writer < 2; ++writer)
    for (int i = 0; i < kWrites; ++i) EXPECT_EQ(kept.count(Name(writer, i)), 1u) << Name(writer, i);
}

}  // namespace
