// Starting the applet again with administrator rights, through pkexec.
#include "applet/Elevation.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "applet/AppletResources.h"
#include "common/Tool_Global.h"
#include "platform/uniquefd.h"

extern char** environ;

namespace mistlake {

namespace {

// pkexec's own exit codes for a dismissed or failed authentication.
constexpr int PKEXEC_DISMISSED = 126;
constexpr int PKEXEC_NOT_AUTHORIZED = 127;

// Returns the first entry of PKEXEC_PATHS this user may execute, in list order; an empty string
// when none is, which RunElevated takes as pkexec missing.
std::string FindPkexec() {
  for (const char* candidate : PKEXEC_PATHS) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

}  // namespace

// Elevation is wanted only from OS code 8 upward: code 8 with a non-administrator gives true,
// while code 7, or any code for an administrator, gives false.
bool NeedsElevation(int osCode, bool isAdmin) { return osCode >= 8 && !isAdmin; }

bool NeedsElevation() {
  CTool_Global global;
  const OSVersionInfo os = global.GetOSVersionInfo();
  // Any nonzero BOOL from IsUserAdmin counts as an administrator.
  return NeedsElevation(os.OSCode, global.IsUserAdmin() != FALSE);
}

std::string ReadInstalledAction(const std::string& path) {
  std::string policy;
  struct stat link {};
  // lstat examines the path itself rather than a link's target, so the link test below sees the
  // link's own owner; a missing path gives an empty policy.
  if (::lstat(path.c_str(), &link) != 0) return policy;
  // A link is how an installation under another prefix puts its action where polkit
  // reads it; only one made by root is trusted to name the program pkexec runs.
  if (S_ISLNK(link.st_mode) && link.st_uid != 0) return policy;
  // O_NONBLOCK keeps the open from waiting on a FIFO; the fstat check below then turns away
  // anything that is not a regular file.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat target {};
  if (!fd || ::fstat(fd.get(), &target) != 0 || !S_ISREG(target.st_mode)) return policy;
  char buffer[65536];
  // Reads 64 KiB at a time until end of file; an interrupted read is retried, while any other read
  // error drops the text read so far.
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    policy.append(buffer, static_cast<size_t>(n));
  }
  return policy;
}

// A plain substring search for the annotation holding exactly host; a host spelled differently,
// with a doubled slash say, does not match, and the env form is used.
bool PolicyNamesHost(const std::string& policy, const std::string& host) {
  return policy.find(std::string("<annotate key=\"org.freedesktop.policykit.exec.path\">") + host + "</annotate>") !=
         std::string::npos;
}

std::vector<std::string> BuildElevationCommand(const std::string& pkexec, const std::string& host, bool hostHasPolicy,
                                               const char* display, const char* xauthority,
                                               const char* waylandDisplay) {
  if (hostHasPolicy) return {pkexec, host, "runasadmin"};
  // Unset or empty variables are left out: with only DISPLAY=":0" set, the command is pkexec
  // /usr/bin/env DISPLAY=:0 host runasadmin.
  std::vector<std::string> argv{pkexec, "/usr/bin/env"};
  if (display && *display) argv.push_back(std::string("DISPLAY=") + display);
  if (xauthority && *xauthority) argv.push_back(std::string("XAUTHORITY=") + xauthority);
  if (waylandDisplay && *waylandDisplay) argv.push_back(std::string("WAYLAND_DISPLAY=") + waylandDisplay);
  argv.push_back(host);
  argv.push_back("runasadmin");
  return argv;
}

BOOL RunElevated(const CString& file, const CString& directory) {
  const std::string pkexec = FindPkexec();
  if (pkexec.empty()) return FALSE;
  // The module itself cannot be run: the host beside it opens it.
  (void)file;
  // An empty directory becomes ".", so host is relative and the child is started there through
  // addchdir.
  const std::string dir = directory.IsEmpty() ? std::string(".") : directory.str();
  const std::string host = dir + "/" + HOST_FILE_NAME;
  const std::string policy =
      ReadInstalledAction(std::string(POLKIT_ACTIONS_DIRECTORY) + "/" + POLKIT_ACTION_ID + ".policy");
  const std::vector<std::string> args =
      BuildElevationCommand(pkexec, host, PolicyNamesHost(policy, host), std::getenv("DISPLAY"),
                            std::getenv("XAUTHORITY"), std::getenv("WAYLAND_DISPLAY"));
  std::vector<char*> argv;
  // argv points into the strings of args, which must outlive the posix_spawn call.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return FALSE;

  int status = 0;
  // Blocks until pkexec and the elevated host have exited, retrying when a signal interrupts the
  // wait.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return FALSE;
  }
  if (!WIFEXITED(status)) return FALSE;
  const int code = WEXITSTATUS(status);
  // Only the two authentication codes count as refusal; any other exit status counts as the
  // elevated instance having run, so OnDblclk then shows no dialog here.
  return (code == PKEXEC_DISMISSED || code == PKEXEC_NOT_AUTHORIZED) ? FALSE : TRUE;
}

}  // namespace mistlake
