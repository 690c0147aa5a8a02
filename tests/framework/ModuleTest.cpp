// The module class in this process: names, accessors, watchdog arithmetic, the trace
// and its event-log entries, the log writes handed to the session, the start-up text
// and the temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"
#include "framework/KestrixModule.h"
#include "framework/KestrixSession.h"
#include "support/ScopedEnv.h"

using namespace kestrix_test;

namespace {

// Records the log writes instead of handing them to a log client, and answers with
// the installation names a test gives it.
class RecordingSession : public CKestrixSession {
 public:
  // Holds one WriteToLog call, with each CString argument turned into std::string so tests can
  // compare against plain literals.
  struct Write {
    long channel;
    CLogEntry::EventType type;
    std::string message, job, user, sub;
    CLogEntry::LogType logType;
    short level, severity;
  };
  // Appends every call in arrival order and always reports success, so writes[0] is the first
  // write and writes.back() the latest.
  BOOL WriteToLog(long channel, CLogEntry::EventType type, CString message, CString job, CString user, CString sub,
                  CLogEntry::LogType logType, short level, short severity) override {
    writes.push_back({channel, type, message.GetString(), job.GetString(), user.GetString(), sub.GetString(), logType,
                      level, severity});
    return TRUE;
  }
  // Fixed at 3; NamesAndAccessors expects the module's GetProcessorID to give this value, and the
  // start-up texts must name processor 3.
  short GetProcessorID() override { return 3; }
  // Both names come from the public fields below, which
  // StartUpTextNamesProcessorSystemAndConfiguration changes between InternalInit calls to pick
  // each start-up text form.
  CString GetSystemName() override { return system; }
  CString GetConfigName() override { return config; }

  std::vector<Write> writes;
  CString system, config;
};

// Passes module ID 5 and empty last two constructor arguments, and makes the protected
// InternalInit callable from the tests.
class TestableModule : public CKestrixModule {
 public:
  TestableModule(const char* name, const char* service) : CKestrixModule(5, name, service, "", "") {}
  using CKestrixModule::InternalInit;
};

// Each test gets a fresh tree set as TMPDIR, a new module and a recording session put into the
// static m_TheSession. The module owns the session, so the fixture never deletes session_.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseTree(tree_);
    // TMPDIR is set before the module is built; after InternalInit the module's temp dir is
    // expected to be this tree with a trailing slash.
    env_.Set("TMPDIR", tree_.str());
    module_ = std::make_unique<TestableModule>("Pella Vox Indexing Service", "");
    session_ = new RecordingSession;
    CKestrixModule::m_TheSession = session_;  // the module deletes it
    // The module's settings are static and outlive each test, and some tests switch to window
    // mode, so service mode is set again here every time.
    CKestrixModule::m_RunAsService = 1;
  }
  // The module, and with it the session, goes before TMPDIR is restored.
  void TearDown() override {
    module_.reset();
    env_.Restore();
  }

  TempTree tree_;
  testsupport::ScopedEnv env_;
  std::unique_ptr<TestableModule> module_;
  RecordingSession* session_ = nullptr;
};

// All accessors are static and read the module built in SetUp. With an empty service name, the
// service name is the module name behind a fixed prefix.
TEST_F(ModuleTest, NamesAndAccessors) {
  EXPECT_EQ(CKestrixModule::GetModule(), module_.get());
  EXPECT_EQ(std::string(CKestrixModule::GetModuleName()), "Pella Vox Indexing Service");
  EXPECT_EQ(std::string(CKestrixModule::m_ServiceName), "Dunmere-KestrixPella Vox Indexing Service");
  EXPECT_EQ(CKestrixModule::GetModuleID(), 5);
  EXPECT_EQ(std::string(CKestrixModule::GetDllVersion()), "2.0.0");
  EXPECT_EQ(CKestrixModule::GetProcessorID(), 3);
  EXPECT_EQ(std::string(KestrixLoadString(IDS_WATCHDOG_TIMEOUT)), "Watchodg timeout !!! Stopping worker thread...");
  EXPECT_EQ(std::string(KestrixLoadString(IDS_PARAMETERS_DIR_INACCESSIBLE)),
            "Cannot access Kestrix Parameters Directory ");
  // The ID just below IDS_SOCKETS_INIT_FAILED has no text, and the loader answers with an empty
  // string rather than failing.
  EXPECT_EQ(std::string(KestrixLoadString(IDS_SOCKETS_INIT_FAILED - 1)), "");  // outside the table
}

// A non-empty service name is used exactly as given, with no prefix, while the module name stays
// separate.
TEST(ModuleNamesTest, AGivenServiceNameIsTheEventSource) {
  TestableModule m("Module", "My Source");
  EXPECT_EQ(std::string(CKestrixModule::m_ServiceName), "My Source");
  EXPECT_EQ(std::string(CKestrixModule::m_ModuleName), "Module");
}

// Timeouts under 30 seconds, negative ones included, are raised to 30, while 45 is kept. From the
// counter's top 32-bit value, ResetWatchdog must leave 0.
TEST_F(ModuleTest, WatchdogTimeOutHasAFloorAndTheCounterWraps) {
  module_->SetWatchdogTimeout(CTimeSpan(10));
  EXPECT_EQ(CKestrixModule::m_WatchdogTimeout.GetTotalSeconds(), 30);
  module_->SetWatchdogTimeout(CTimeSpan(-5));
  EXPECT_EQ(CKestrixModule::m_WatchdogTimeout.GetTotalSeconds(), 30);
  module_->SetWatchdogTimeout(CTimeSpan(45));
  EXPECT_EQ(CKestrixModule::m_WatchdogTimeout.GetTotalSeconds(), 45);
  CKestrixModule::m_WatchdogCounter = 0xFFFFFFFFu;
  module_->ResetWatchdog();
  EXPECT_EQ(CKestrixModule::m_WatchdogCounter.load(), 0u);
  EXPECT_TRUE(module_->StopModuleThread());  // nothing runs: at once
}

// Pairs one Trace member function with the event type text and event ID its single entry must
// carry.
struct TraceCase {
  void (CKestrixModule::*trace)(CString);
  const char* type;
  unsigned id;
};

class ModuleTraceTest : public ModuleTest, public ::testing::WithParamInterface<TraceCase> {};

// Each trace method, called once in service mode, adds exactly one entry. Its source is the
// service name and its two strings are the module name, then the text.
TEST_P(ModuleTraceTest, ServiceModeWritesOneEventLogEntry) {
  (module_.get()->*GetParam().trace)("some text");
  auto events = ReadEvents(tree_ / "events.log");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].source, "Dunmere-KestrixPella Vox Indexing Service");
  EXPECT_EQ(events[0].type, GetParam().type);
  EXPECT_EQ(events[0].id, GetParam().id);
  ASSERT_EQ(events[0].strings.size(), 2u);
  EXPECT_EQ(events[0].strings[0], "Pella Vox Indexing Service");
  EXPECT_EQ(events[0].strings[1], "some text");
}

INSTANTIATE_TEST_SUITE_P(Modes, ModuleTraceTest,
                         ::testing::Values(TraceCase{&CKestrixModule::TraceSuccess, "INFORMATION", 2},
                                           TraceCase{&CKestrixModule::TraceWarning, "WARNING", 4},
                                           TraceCase{&CKestrixModule::TraceFatalError, "ERROR", 1},
                                           TraceCase{&CKestrixModule::TraceInfo, "INFORMATION", 3}));

// With m_RunAsService at 0 and no dialog, even a fatal error adds no event-log entry.
TEST_F(ModuleTest, WindowModeWithoutDialogTracesNothing) {
  CKestrixModule::m_RunAsService = 0;
  module_->TraceFatalError("lost");
  EXPECT_TRUE(ReadEvents(tree_ / "events.log").empty());
}

// Globals let the free-function runner report which module and command line it got.
CKestrixModule* g_runnerModule = nullptr;
std::string g_runnerCommandLine;
int FakeWindowMode(CKestrixModule& module, const CString& commandLine) {
  g_runnerModule = &module;
  g_runnerCommandLine = commandLine.GetString();
  return 0;
}

TEST_F(ModuleTest, WindowModeRunsThroughTheRegisteredRunner) {
  // The linked runner is kept and put back at the end, because the runner is a static setting the
  // following tests would otherwise inherit.
  KestrixWindowModeRunner linked = CKestrixModule::GetWindowModeRunner();
  CKestrixModule::SetWindowModeRunner(&FakeWindowMode);
  EXPECT_EQ(module_->RunAsWindowApplication("-WINDOW"), 0);
  EXPECT_EQ(g_runnerModule, module_.get());
  EXPECT_EQ(g_runnerCommandLine, "-WINDOW");
  // Without window mode the call fails and says so in the event log.
  CKestrixModule::SetWindowModeRunner(nullptr);
  // With no runner the call returns non-zero and writes one ERROR entry; the fake-runner call
  // before it added none, since only one entry exists.
  EXPECT_NE(module_->RunAsWindowApplication("-WINDOW"), 0);
  CKestrixModule::SetWindowModeRunner(linked);
  auto events = ReadEvents(tree_ / "events.log");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].type, "ERROR");
  EXPECT_EQ(events[0].Text(), "Window mode is not available in this build");
}

// WriteErrorToLog turns the string ID into its text and passes channel, job, user, sub and levels
// through as ErrorEvent. WriteStatusToLog fills job and sub with NO_JOB, user with NO_USER, and
// uses StatusLog.
TEST_F(ModuleTest, LogWritesReachTheSession) {
  module_->WriteErrorToLog(IDS_CREATE_TEMP_DIR_FAILED, "J", "U", "S", 4, CLogEntry::MessageLog, 1, 2);
  module_->WriteStatusToLog("status text", 9, CLogEntry::WarningEvent);
  ASSERT_EQ(session_->writes.size(), 2u);
  const auto& error = session_->writes[0];
  EXPECT_EQ(error.message, "Cannot create temporary directory !");
  EXPECT_EQ(error.type, CLogEntry::ErrorEvent);
  EXPECT_EQ(error.channel, 4);
  EXPECT_EQ(error.job, "J");
  EXPECT_EQ(error.level, 1);
  const auto& status = session_->writes[1];
  EXPECT_EQ(status.type, CLogEntry::WarningEvent);
  EXPECT_EQ(status.job, "NO_JOB");
  EXPECT_EQ(status.user, "NO_USER");
  EXPECT_EQ(status.sub, "NO_JOB");
  EXPECT_EQ(status.logType, CLogEntry::StatusLog);
}

// Each InternalInit adds one start-up entry. An empty configuration drops the "(Configuration :
// ...)" part, and an empty system drops the system part too, even with C1 still set.
TEST_F(ModuleTest, StartUpTextNamesProcessorSystemAndConfiguration) {
  session_->system = "S1";
  session_->config = "C1";
  EXPECT_TRUE(module_->InternalInit());
  session_->config = "";
  module_->InternalInit();
  session_->system = "";
  session_->config = "C1";
  module_->InternalInit();
  auto events = ReadEvents(tree_ / "events.log");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Text(), "Initializing as processor 3 of system S1(Configuration : C1)");
  EXPECT_EQ(events[1].Text(), "Initializing as processor 3 of system S1");
  EXPECT_EQ(events[2].Text(), "Initializing as processor 3");
  EXPECT_EQ(std::string(module_->GetTempDir()), tree_.str() + "/");
}

TEST_F(ModuleTest, TemporaryDirectoryIsCreatedAndRemovedWhole) {
  module_->InternalInit();
  // Right after start-up the temporary directory is the system's: never removed.
  EXPECT_FALSE(module_->RemoveTempDir());
  EXPECT_EQ(session_->writes.back().message, "System temporary directory may not be deleted !");

  // CreateTempDir makes a directory under TMPDIR named from the module, points GetTempDir at it
  // with a trailing slash, and logs the creation. A second call on the existing directory logs
  // nothing.
  ASSERT_TRUE(module_->CreateTempDir());
  std::string dir = tree_ / "Dunmere-Pella Vox Indexing Service";
  EXPECT_EQ(std::string(module_->GetTempDir()), dir + "/");
  EXPECT_EQ(session_->writes.back().message, "Creating temporary directory : " + dir);
  size_t writes = session_->writes.size();
  ASSERT_TRUE(module_->CreateTempDir());  // exists: no entry
  EXPECT_EQ(session_->writes.size(), writes);

  // Nested content checks that removal is recursive. Removing a directory that is already gone
  // still returns true.
  std::filesystem::create_directories(dir + "/a/b");
  WriteFile(dir + "/a/b/file", "x");
  WriteFile(dir + "/top", "y");
  EXPECT_TRUE(module_->RemoveTempDir());
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(module_->RemoveTempDir());  // already gone
}

// Only root can chown the directory to another user's uid. CreateTempDir must then refuse the
// directory it does not own, keep TMPDIR as the temp dir, and log the failure text.
TEST_F(ModuleTest, ForeignTemporaryDirectoryIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a directory of another user";
  module_->InternalInit();
  std::string dir = tree_ / "Dunmere-Pella Vox Indexing Service";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(module_->CreateTempDir());
  EXPECT_EQ(std::string(module_->GetTempDir()), tree_.str() + "/");
  EXPECT_EQ(session_->writes.back().message, "Cannot create temporary directory !");
}

}  // namespace
