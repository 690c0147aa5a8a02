// The service side of the manager: the control dispatcher, the handler registration
// and the status reports of a service process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"

namespace svc = platform::svcmgr;

struct ServiceStatusHandleData {
  int unused = 0;
};

namespace {

constexpr int kRequestTimeoutMs = 2000;

struct Dispatcher {
  std::mutex mutex;  // guards status and handler
  bool active = false;
  std::string name;
  svc::ServicePaths paths;
  pid_t pid = 0;
  unsigned long long startTime = 0;
  LPHANDLER_FUNCTION handler = nullptr;
  SERVICE_STATUS status;
  ServiceStatusHandleData handle;
  int wakeRead = -1;
  std::atomic<bool> mainDone{false};
};

Dispatcher g_dispatcher;
int g_wakeWrite = -1;
volatile sig_atomic_t g_stopRequested = 0;

void Wake() {
  if (g_wakeWrite >= 0) (void)!::write(g_wakeWrite, "w", 1);
}

void OnTerminate(int) {
  g_stopRequested = 1;
  int saved = errno;
  Wake();
  errno = saved;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Whether a control may reach the handler in the current state; 0 when it may.
DWORD Refusal(DWORD control, const SERVICE_STATUS& s, bool haveHandler) {
  if (s.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (!haveHandler || s.dwCurrentState == SERVICE_START_PENDING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  switch (control) {
    case SERVICE_CONTROL_INTERROGATE: return 0;
    case SERVICE_CONTROL_STOP:
      return (s.dwControlsAccepted & SERVICE_ACCEPT_STOP) ? 0 : ERROR_INVALID_SERVICE_CONTROL;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return (s.dwControlsAccepted & SERVICE_ACCEPT_PAUSE_CONTINUE) ? 0 : ERROR_INVALID_SERVICE_CONTROL;
    default:
      return (control >= 128 && control <= 255) ? 0 : ERROR_INVALID_SERVICE_CONTROL;
  }
}

std::string Reply(DWORD error, const SERVICE_STATUS& s) {
  std::ostringstream out;
  out << error << ' ' << s.dwServiceType << ' ' << s.dwCurrentState << ' ' << s.dwControlsAccepted
      << ' ' << s.dwWin32ExitCode << ' ' << s.dwServiceSpecificExitCode << ' ' << s.dwCheckPoint
      << ' ' << s.dwWaitHint << '\n';
  return out.str();
}

// Runs the handler for one control, on this (the dispatcher's) thread.
DWORD Deliver(DWORD control) {
  LPHANDLER_FUNCTION handler;
  SERVICE_STATUS current;
  {
    std::lock_guard<std::mutex> lock(g_dispatcher.mutex);
    handler = g_dispatcher.handler;
    current = g_dispatcher.status;
  }
  DWORD refusal = Refusal(control, current, handler != nullptr);
  if (refusal == 0) handler(control);
  return refusal;
}

// One client of the control socket: read its control, check who it is, answer.
void ServeClient(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  bool known = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0;
  std::string request;
  char buf[64];
  while (request.find('\n') == std::string::npos && request.size() < 64) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kRequestTimeoutMs) <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  std::istringstream in(request);
  std::string verb;
  long long control = -1;
  DWORD error = ERROR_INVALID_SERVICE_CONTROL;
  if ((in >> verb >> control) && verb == "CONTROL" && control >= 0 && control <= 255) {
    // Anyone may ask for the state; only root and the service's own user may change it.
    bool mayChange = known && (peer.uid == 0 || peer.uid == ::geteuid());
    if (control != SERVICE_CONTROL_INTERROGATE && !mayChange)
      error = ERROR_ACCESS_DENIED;
    else if (control == SERVICE_CONTROL_SHUTDOWN)
      error = ERROR_INVALID_SERVICE_CONTROL;
    else
      error = Deliver(static_cast<DWORD>(control));
  }
  SERVICE_STATUS now;
  {
    std::lock_guard<std::mutex> lock(g_dispatcher.mutex);
    now = g_dispatcher.status;
  }
  std::string reply = Reply(error, now);
  (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

int ListenOn(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::strcpy(addr.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  // Every user may connect to query; the peer check guards everything else.
  ::chmod(path.c_str(), 0666);
  return fd;
}

}  // namespace

BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table) {
  if (table == nullptr || table[0].lpServiceProc == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const char* name = std::getenv("VELTRANE_SVC_NAME");
  const char* token = std::getenv("VELTRANE_SVC_TOKEN");
  if (g_dispatcher.active || name == nullptr || token == nullptr)
    return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  svc::ServicePaths paths = svc::PathsOf(name);
  auto launch = svc::ReadLaunch(paths);
  if (!launch || launch->pid != ::getpid() || launch->token != token)
    return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  int readyFd = -1;
  if (const char* r = std::getenv("VELTRANE_SVC_READY_FD")) readyFd = std::atoi(r);
  // Programs the service runs are not services themselves.
  ::unsetenv("VELTRANE_SVC_NAME");
  ::unsetenv("VELTRANE_SVC_TOKEN");
  ::unsetenv("VELTRANE_SVC_READY_FD");

  int listenFd = ListenOn(paths.socket);
  int wake[2];
  if (listenFd < 0 || ::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (listenFd >= 0) ::close(listenFd);
    return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  }
  {
    std::lock_guard<std::mutex> lock(g_dispatcher.mutex);
    g_dispatcher.active = true;
    g_dispatcher.name = name;
    g_dispatcher.paths = paths;
    g_dispatcher.pid = launch->pid;
    g_dispatcher.startTime = launch->startTime;
    g_dispatcher.handler = nullptr;
    g_dispatcher.status = SERVICE_STATUS{};
    g_dispatcher.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_dispatcher.status.dwCurrentState = SERVICE_START_PENDING;
    g_dispatcher.wakeRead = wake[0];
    g_dispatcher.mainDone = false;
  }
  g_wakeWrite = wake[1];
  g_stopRequested = 0;
  struct sigaction sa {}, oldTerm {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, &oldTerm);

  if (readyFd >= 0) {
    (void)!::write(readyFd, "R", 1);
    ::close(readyFd);
  }

  std::vector<std::string> args{name};
  for (const auto& a : launch->args) args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  LPSERVICE_MAIN_FUNCTION proc = table[0].lpServiceProc;
  std::thread serviceMain([&] {
    proc(static_cast<DWORD>(args.size()), argv.data());
    g_dispatcher.mainDone = true;
    Wake();
  });

  while (!g_dispatcher.mainDone) {
    if (g_stopRequested) {
      SERVICE_STATUS s;
      bool haveHandler;
      {
        std::lock_guard<std::mutex> lock(g_dispatcher.mutex);
        s = g_dispatcher.status;
        haveHandler = g_dispatcher.handler != nullptr;
      }
      // A termination signal is the STOP control; it waits until STOP is accepted.
      if (s.dwCurrentState == SERVICE_STOPPED || s.dwCurrentState == SERVICE_STOP_PENDING) {
        g_stopRequested = 0;
      } else if (Refusal(SERVICE_CONTROL_STOP, s, haveHandler) == 0) {
        g_stopRequested = 0;
        Deliver(SERVICE_CONTROL_STOP);
        continue;
      }
    }
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        ServeClient(client);
        ::close(client);
      }
    }
  }
  serviceMain.join();

  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::close(listenFd);
  ::unlink(paths.socket.c_str());
  g_wakeWrite = -1;
  ::close(wake[0]);
  ::close(wake[1]);
  {
    std::lock_guard<std::mutex> lock(g_dispatcher.mutex);
    g_dispatcher.active = false;
    g_dispatcher.handler = nullptr;
  }
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName, LPHANDLER_FUNCTION handler) {
  std::lock_guard<std::mutex> lock(g_dispatcher.mutex);
  if (!g_dispatcher.active) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // One service per process: as for Windows' own-process services, the name given
  // here is not matched against the one the service was launched under.
  if (serviceName == nullptr || handler == nullptr) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  g_dispatcher.handler = handler;
  return &g_dispatcher.handle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, SERVICE_STATUS* status) {
  if (handle != &g_dispatcher.handle || status == nullptr) return Fail(ERROR_INVALID_HANDLE);
  {
    std::lock_guard<std::mutex> lock(g_dispatcher.mutex);
    if (!g_dispatcher.active) return Fail(ERROR_INVALID_HANDLE);
    g_dispatcher.status = *status;
    svc::WriteStatus(g_dispatcher.paths, g_dispatcher.pid, g_dispatcher.startTime, *status);
    svc::AppendHistory(g_dispatcher.paths, *status);
  }
  Wake();
  return TRUE;
}
