// Runs part of a test as another, unprivileged user: a forked child drops to the
// `nobody` user (uid and gid 65534, no supplementary groups) and runs a function whose
// result becomes its exit status. Needs root; elsewhere `why` says so for GTEST_SKIP.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace testsupport {

constexpr uid_t kNobodyUid = 65534;
constexpr gid_t kNobodyGid = 65534;

// Empty when the test may act as another user; otherwise why not.
inline std::string WhyNoOtherUser() {
  return ::geteuid() == 0 ? std::string() : std::string("acting as another user needs root");
}

// In the calling process, for good: no way back to root.
inline bool DropToNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobodyGid, kNobodyGid, kNobodyGid) == 0 &&
         ::setresuid(kNobodyUid, kNobodyUid, kNobodyUid) == 0 && ::geteuid() == kNobodyUid;
}

// Starts `body` as nobody in a child process; returns its pid (or -1). The child ends
// with body's result, or 90 when it could not drop its rights.
inline pid_t StartAsNobody(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) ::_exit(DropToNobody() ? body() : 90);
  return child;
}

// Waits for a child of StartAsNobody: its exit status, or -1 when it did not exit.
inline int WaitForChild(pid_t child) {
  int status = 0;
  if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs `body` as nobody and waits for it: its result, 90 when the rights could not be
// dropped, -1 when it did not end normally.
inline int RunAsNobody(const std::function<int()>& body) { return WaitForChild(StartAsNobody(body)); }

}  // namespace testsupport
