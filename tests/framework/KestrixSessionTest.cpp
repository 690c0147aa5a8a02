// The session: registry parameters, the log-client thread and the enumerations.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <unistd.h>

#include "TestSupport.h"
#include "framework/KestrixSession.h"
#include "platform/registry.h"

using namespace kestrix_test;

namespace {

class SessionTest : public ::testing::Test {
 protected:
  // Installs the temporary tree, points the systems directory and the server Bin directory into
  // it, then creates the session. The constructor records the first session in the static
  // m_TheSession.
  void SetUp() override {
    UseTree(tree_);
    key_ = platform::registry::Key::Open("Software\\Dunmere\\Kestrix", true);
    ASSERT_TRUE(key_);
    key_->SetString("CustomersSystemsDir", tree_ / "systems");
    key_->SetString("KestrixBinServerDir", tree_ / "bin");
    session_ = std::make_unique<CKestrixSession>();
    ASSERT_EQ(CKestrixSession::m_TheSession, session_.get());
  }
  void TearDown() override { session_.reset(); }

  TempTree tree_;
  std::optional<platform::registry::Key> key_;
  std::unique_ptr<CKestrixSession> session_;
};

TEST_F(SessionTest, ParametersWithAndWithoutLogServerFile) {
  // Without LogServer.PAR the defaults are a 10-second timeout, an empty address and port 800.
  ASSERT_TRUE(session_->GetParametersFromRegistry("", "", ""));
  EXPECT_EQ(session_->GetLogServerAccessTimeout().GetTotalSeconds(), 10);
  EXPECT_EQ(std::string(session_->GetLogServerAddress()), "");
  EXPECT_EQ(session_->GetLogClientPort(), 800);
  EXPECT_EQ(session_->GetLastError(), 0u);

  // No system or configuration name is stored, so the file is read from the Par directory directly
  // under the systems directory.
  WriteFile(tree_ / "systems/Par/LogServer.PAR",
            "[Addresses]\nMainLogServerAddress=logs.example\n[Ports]\nLogClientPort=4711\n");
  // The timeout is a registry DWORD in seconds, written on the key that SetUp opened.
  key_->SetDword("LogServerAccessTimeout", 3);
  ASSERT_TRUE(session_->GetParametersFromRegistry("", "", ""));
  EXPECT_EQ(session_->GetLogServerAccessTimeout().GetTotalSeconds(), 3);
  EXPECT_EQ(std::string(session_->GetLogServerAddress()), "logs.example");
  EXPECT_EQ(session_->GetLogClientPort(), 4711);
}

TEST_F(SessionTest, ZeroAccessTimeOutFailsTheLogServerAtOnce) {
  // With a zero timeout, Start fails at once with 10003 when it is asked to connect to the log
  // server (the TRUE argument). The failing methods are recorded as a " | "-joined path.
  key_->SetDword("LogServerAccessTimeout", 0);
  ASSERT_TRUE(session_->GetParametersFromRegistry("", "", ""));
  std::atomic<int> run{1};
  EXPECT_FALSE(session_->Start(1001, TRUE, &run));
  EXPECT_EQ(session_->GetLastError(), 10003u);
  EXPECT_EQ(std::string(session_->GetLastErrorMessage()), "Cannot connect to LogServer");
  EXPECT_EQ(std::string(session_->GetLastErrorMethod()), "InitFromRegistry() | InitializeLogClient()");
}

TEST_F(SessionTest, LogClientConnectsAndCarriesWrites) {
  ASSERT_TRUE(session_->GetParametersFromRegistry("", "", ""));
  std::atomic<int> run{1};
  ASSERT_TRUE(session_->Start(1001, FALSE, &run));
  EXPECT_FALSE(session_->IsConnectedToLogServer());  // no log-client thread yet
  // The first write brings up the log-client connection, and the entry's message is copied into
  // the static m_TheLogEntryData.
  EXPECT_TRUE(session_->WriteToLog(0, CLogEntry::ErrorEvent, "m", "j", "u", "s", CLogEntry::MessageLog, 0, 0));
  EXPECT_TRUE(session_->IsConnectedToLogServer());
  EXPECT_EQ(CKestrixSession::m_TheLogEntryData.Message, CString("m"));

  // Starting again with TRUE keeps the connection. Terminate drops it, and a second Terminate
  // still returns TRUE.
  ASSERT_TRUE(session_->Start(1001, TRUE, &run));
  EXPECT_TRUE(session_->IsConnectedToLogServer());
  EXPECT_TRUE(session_->Terminate());
  EXPECT_FALSE(session_->IsConnectedToLogServer());
  EXPECT_TRUE(session_->Terminate());
}

// The log-client thread ends with the process; the process must still be able to end
// while that thread waits for its next request.
TEST_F(SessionTest, ProcessEndsWhileTheLogClientThreadWaits) {
  // The threadsafe style re-runs the test binary for the child, so the child runs SetUp again and
  // builds its own tree.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(session_->GetParametersFromRegistry("", "", ""));
  EXPECT_EXIT(
      {
        alarm(20);  // a hang at exit shows as death by SIGALRM
        std::atomic<int> run{1};
        session_->Start(1001, FALSE, &run);
        session_->WriteToLog(0, CLogEntry::ErrorEvent, "m", "j", "u", "s", CLogEntry::MessageLog, 0, 0);
        std::filesystem::remove_all(tree_.str());  // the child's own tree: no TearDown here
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SessionTest, SecondSessionIsNotRegistered) {
  // A second session neither replaces the registered one nor gets a configuration of its own.
  CKestrixSession second;
  EXPECT_EQ(CKestrixSession::m_TheSession, session_.get());
  EXPECT_EQ(second.GetConfig(), nullptr);
}

TEST_F(SessionTest, EnumeratesSystemsConfigurationsAndModules) {
  ASSERT_TRUE(session_->GetParametersFromRegistry("", "", ""));
  EXPECT_EQ(std::string(session_->GetFirstDefinedSystemName()), "");
  // Systems are the directories under the systems directory. S1 comes back first even though S2
  // was created first, and file.txt is skipped because it is not a directory.
  std::filesystem::create_directories(tree_ / "systems/S2/C1");
  std::filesystem::create_directories(tree_ / "systems/S1");
  WriteFile(tree_ / "systems/file.txt", "");
  EXPECT_EQ(std::string(session_->GetFirstDefinedSystemName()), "S1");
  EXPECT_EQ(std::string(session_->GetNextDefinedSystemName()), "S2");
  EXPECT_EQ(std::string(session_->GetNextDefinedSystemName()), "");
  EXPECT_EQ(std::string(session_->GetFirstDefinedConfigName("S2")), "C1");
  EXPECT_EQ(std::string(session_->GetNextDefinedConfigName()), "");

  // [Modules] lists numbered keys, and each one names a section holding that module's details.
  WriteFile(tree_ / "bin/KestrixAvailableModules.cfg",
            "[Modules]\nModule1=M1\nModule2=M2\n[M1]\nInternalName=one\nServiceProgram=p\n[M2]\nInternalName=two\n");
  // Running the enumeration twice shows that GetFirstAvailableModule restarts it. The caller owns
  // each returned definition, hence the unique_ptr.
  for (int pass = 0; pass < 2; ++pass) {
    std::unique_ptr<CServiceDefinition> first(session_->GetFirstAvailableModule());
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(first->InternalName), "one");
    std::unique_ptr<CServiceDefinition> second(session_->GetNextAvailableModule());
    ASSERT_TRUE(second);
    EXPECT_EQ(std::string(second->ModuleName), "two");
    EXPECT_EQ(session_->GetNextAvailableModule(), nullptr);
  }
  // Selected modules come from the Par directory of the given system and configuration.
  WriteFile(tree_ / "systems/S2/C1/Par/KestrixSelectedModules.cfg", "[Modules]\nModule1=X\n[X]\nInternalName=x\n");
  std::unique_ptr<CServiceDefinition> selected(session_->GetFirstSelectedModule("S2", "C1"));
  ASSERT_TRUE(selected);
  EXPECT_EQ(std::string(selected->InternalName), "x");
  // No processor is defined, so the first lookup gives null.
  EXPECT_EQ(session_->GetFirstDefinedProcessor(""), nullptr);
}

}  // namespace
