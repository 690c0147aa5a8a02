// A forced stop ends every process the service started, wherever it moved: a helper in
// a session or process group of its own, a double-forked daemon, an orphan left in the
// service's group, under `vsc start` and `vsc run`, when `vsc start` and `vsc stop` run
// under a child subreaper (as in a user's session manager), and when the service stops
// itself with `vsc stop`.
#include <sys/prctl.h>

#include <string>
#include <thread>
#include <vector>

#include "ServiceManagerFixture.h"

using namespace kestrix_test;

namespace {

enum class How { Start, Run, UnderSubreaper, StopsItself };

struct HelperCase {
  const char* kind;  // the test service's -helper kind
  How how;
  const char* name;
};

class HelperStopTest : public ServiceManagerTest {
 protected:
  std::string Vsc() const { return BinDir() + "/vsc"; }
  std::string PidFile(const HelperCase& c) const { return tree_ / (std::string(c.name) + ".helper"); }

  SC_HANDLE CreateCase(const HelperCase& c) {
    std::string command = BinDir() + "/svcmgr_test_service -hangonstop -helper " + c.kind + " " + PidFile(c);
    if (c.how == How::StopsItself) command += " -stopself " + Vsc();
    return Create(c.name, nullptr, command);
  }

  // Runs one case to its forced stop; the helper's pid and start time in *helper.
  void RunCase(const HelperCase& c, SC_HANDLE s, std::pair<pid_t, unsigned long long>* helper) {
    const std::string vsc = Vsc(), quoted = testsupport::Quote(c.name);
    pid_t runner = -1;  // vsc run, or the subreaper that runs vsc start and vsc stop
    const std::string go = tree_ / (std::string(c.name) + ".go"), result = tree_ / (std::string(c.name) + ".result");
    if (c.how == How::Run) {
      runner = ::fork();
      if (runner == 0) {
        ::execl(vsc.c_str(), vsc.c_str(), "run", c.name, static_cast<char*>(nullptr));
        ::_exit(127);
      }
    } else if (c.how == How::UnderSubreaper) {
      const std::string script = "exec >/dev/null 2>&1; " + testsupport::Quote(vsc) + " start " + quoted +
                                 " || exit; i=0; while [ ! -e " + testsupport::Quote(go) +
                                 " ] && [ $i -lt 900 ]; do sleep 0.1; i=$((i+1)); done; " + testsupport::Quote(vsc) +
                                 " stop " + quoted + "; echo $? >" + testsupport::Quote(result + ".new") + " && mv " +
                                 testsupport::Quote(result + ".new") + " " + testsupport::Quote(result);
      runner = ::fork();
      if (runner == 0) {
        // The shell adopts the orphans of everything it runs, as a session manager does.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
    } else {
      std::string shown;
      EXPECT_EQ(testsupport::RunCommand(vsc + " start " + quoted, &shown), 0) << shown;
    }
    ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(PidFile(c)); })) << "no helper";
    helper->first = static_cast<pid_t>(std::stol(ReadFile(PidFile(c))));
    helper->second = platform::svcmgr::ProcessStartTime(helper->first);
    ASSERT_NE(helper->second, 0u) << "the helper ended early";

    if (c.how == How::Start || c.how == How::Run) {
      ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
      std::string shown;
      EXPECT_EQ(testsupport::RunCommand(vsc + " stop " + quoted, &shown), 1) << shown;
      EXPECT_NE(shown.find("killed"), std::string::npos) << shown;
    } else if (c.how == How::UnderSubreaper) {
      ASSERT_TRUE(WaitForState(s, SERVICE_RUNNING));
      WriteFile(go, "");
      ASSERT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(result); }));
      EXPECT_EQ(ReadFile(result), "1\n") << "vsc stop did not have to kill";
    }
    ASSERT_TRUE(testsupport::WaitFor([&] {
      SERVICE_STATUS status{};
      return QueryServiceStatus(s, &status) && status.dwCurrentState == SERVICE_STOPPED;
    }));
    EXPECT_TRUE(testsupport::WaitFor([&] {
      return platform::svcmgr::ProcessStartTime(helper->first) != helper->second;
    })) << "the helper outlived the forced stop";
    if (runner > 0) {
      int status = 0;
      EXPECT_EQ(::waitpid(runner, &status, 0), runner);
    }
  }
};

TEST_F(HelperStopTest, AForcedStopEndsEveryProcessTheServiceStarted) {
  const std::vector<HelperCase> cases = {
      {"setsid", How::Start, "start-setsid"},       {"setpgid", How::Start, "start-setpgid"},
      {"daemon", How::Start, "start-daemon"},       {"setsid", How::Run, "run-setsid"},
      {"setpgid", How::Run, "run-setpgid"},         {"daemon", How::Run, "run-daemon"},
      {"orphan", How::UnderSubreaper, "subreaper"}, {"orphan", How::StopsItself, "stops-itself"},
  };
  std::vector<SC_HANDLE> handles;
  for (const auto& c : cases) {
    handles.push_back(CreateCase(c));
    ASSERT_NE(handles.back(), nullptr) << c.name << ": " << GetLastError();
  }
  // Each stop waits 10 s for progress that never comes: the cases run side by side.
  std::vector<std::pair<pid_t, unsigned long long>> helpers(cases.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i)
    threads.emplace_back([&, i] {
      SCOPED_TRACE(cases[i].name);
      RunCase(cases[i], handles[i], &helpers[i]);
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    // A helper a failed stop left: only the very process the service started.
    if (helpers[i].second != 0 && platform::svcmgr::ProcessStartTime(helpers[i].first) == helpers[i].second)
      ::kill(helpers[i].first, SIGKILL);
    CloseServiceHandle(handles[i]);
  }
}

}  // namespace
