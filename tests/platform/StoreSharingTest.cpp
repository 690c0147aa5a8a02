// The registry store and INI files shared by processes: a reader never misses a value that
// nobody changes while others write, and two writers keep every value both of them wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/inifile.h"
#include "platform/registry.h"
#include "support/Processes.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunInProcesses;
using testsupport::TempDir;

constexpr int kWrites = 100;
const char kKeyPath[] = "Software\\Dunmere\\Kestrix";

std::string Name(int writer, int i) { return "W" + std::to_string(writer) + "_" + std::to_string(i); }

// Two writers and a reader at once: the reader reads for as long as the writers write
// and checks each read. True when no read went wrong.
template <typename Write, typename Read>
bool ReadsWhileTwoWrite(Write write, Read readOk) {
  TempDir marks;
  const auto done = [&](int writer) { return marks / ("done" + std::to_string(writer)); };
  return RunInProcesses(3, [&](int index) {
    if (index < 2) {
      write(index);  // only the reads are checked here
      std::ofstream{done(index)};
      return true;
    }
    bool allRight = true;
    for (long reads = 0; reads < 1000000 && !(fs::exists(done(0)) && fs::exists(done(1))); ++reads)
      allRight = readOk() && allRight;
    return allRight;
  });
}

class RegistrySharingTest : public ::testing::Test {
 protected:
  TempDir root;
  testsupport::ScopedEnv env_;
  void SetUp() override {
    env_.Set("VELTRANE_REGISTRY_ROOT", root.path().string());
    ASSERT_TRUE(platform::registry::Key::Open(kKeyPath, true));
  }
  void TearDown() override { env_.Restore(); }

  static bool WriteValues(int writer) {
    auto key = platform::registry::Key::Open(kKeyPath);
    if (!key) return false;
    bool all = true;
    for (int i = 0; i < kWrites; ++i) all = key->SetString(Name(writer, i), std::to_string(i)) && all;
    return all;
  }
};

TEST_F(RegistrySharingTest, AReaderNeverMissesAnUnchangedValue) {
  auto key = platform::registry::Key::Open(kKeyPath);
  ASSERT_TRUE(key);
  // A long value ahead of the checked one makes every rewrite of the value file take a while.
  ASSERT_TRUE(key->SetString("Filler", std::string(64 * 1024, 'f')));
  ASSERT_TRUE(key->SetString("Fixed", "kept"));
  EXPECT_TRUE(ReadsWhileTwoWrite(WriteValues, [&] {
    std::string value;
    return key->GetString("Fixed", value) && value == "kept";
  }));
}

TEST_F(RegistrySharingTest, TwoWritersKeepEveryValue) {
  ASSERT_TRUE(RunInProcesses(2, WriteValues));
  auto key = platform::registry::Key::Open(kKeyPath);
  ASSERT_TRUE(key);
  const auto names = key->ValueNames();
  EXPECT_EQ(names.size(), 2u * kWrites);
  const std::set<std::string> kept(names.begin(), names.end());
  for (int writer = 0; writer < 2; ++writer)
    for (int i = 0; i < kWrites; ++i) EXPECT_EQ(kept.count(Name(writer, i)), 1u) << Name(writer, i);
}

class IniSharingTest : public ::testing::Test {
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

TEST_F(IniSharingTest, AReaderNeverGetsTheDefaultForAnUnchangedKey) {
  EXPECT_TRUE(
      ReadsWhileTwoWrite([&](int writer) { return WriteValues(writer); },
                         [&] { return platform::ini::GetString("Log", "Fixed", "default", par.c_str()) == "kept"; }));
}

TEST_F(IniSharingTest, TwoWritersKeepEveryKey) {
  ASSERT_TRUE(RunInProcesses(2, [&](int index) { return WriteValues(index); }));
  const auto pairs = platform::ini::Section("Log", par.c_str());
  EXPECT_EQ(pairs.size(), 1u + 2 * kWrites);
  std::set<std::string> kept;
  for (const auto& pair : pairs) kept.insert(pair.first.GetString());
  for (int writer = 0; writer < 2; ++writer)
    for (int i = 0; i < kWrites; ++i) EXPECT_EQ(kept.count(Name(writer, i)), 1u) << Name(writer, i);
}

}  // namespace
