// The service side of the manager: the control dispatcher, the handler registration
// and the status reports of a service process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/svcmgr/ServiceManager.h"
#include "platform/svcmgr/Store.h"
#include "platform/uniquefd.h"

namespace svc = platform::svcmgr;

struct ServiceStatusHandleData {
  int unused = 0;
};

namespace {

// A client has this long to send its request; it can hold up no one else meanwhile.
constexpr int kRequestTimeoutMs = 2000;
constexpr size_t kMaxRequest = 64;
// Clients served at once; beyond it, the oldest that may not change anything goes.
constexpr size_t kMaxClients = 32;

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

long long MonotonicMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One connection to the control socket, read without blocking until its request line
// is complete or its time is up.
struct ControlClient {
  UniqueFd fd;
  bool mayChange = false;  // root or the service's own user
  long long deadline = 0;
  std::string request;
};

// False once the client has closed its end (it gave up waiting).
bool StillConnected(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 0 || (p.revents & (POLLHUP | POLLERR)) == 0;
}

// Answers one complete request: "CONTROL <code> [<act-by>]". A request whose client has
// stopped waiting (act-by passed, monotonic ms, or the connection closed) is not carried
// out: the client has already reported it as failed.
void Answer(ControlClient& client) {
  std::istringstream in(client.request);
  std::string verb;
  long long control = -1, actBy = 0;
  DWORD error = ERROR_INVALID_SERVICE_CONTROL;
  if ((in >> verb >> control) && verb == "CONTROL" && control >= 0 && control <= 255) {
    bool late = (in >> actBy) && MonotonicMs() >= actBy;
    // Anyone may ask for the state; only root and the service's own user may change it.
    if (control != SERVICE_CONTROL_INTERROGATE && !client.mayChange)
      error = ERROR_ACCESS_DENIED;
    else if (control == SERVICE_CONTROL_SHUTDOWN)
      error = ERROR_INVALID_SERVICE_CONTROL;
    else if (late || !StillConnected(client.fd.get()))
      error = ERROR_SERVICE_REQUEST_TIMEOUT;
    else
      error = Deliver(static_cast<DWORD>(control));
  }
  SERVICE_STATUS now;
  {
    std::lock_guard<std::mutex> lock(g_dispatcher.mutex);
    now = g_dispatcher.status;
  }
  std::string reply = Reply(error, now);
  // The reply fits any socket buffer; a client that does not take it loses it.
  (void)!::send(client.fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Reads what a client sent; true once the connection is done with (answered or dropped).
bool ServeReadable(ControlClient& client) {
  char buf[kMaxRequest];
  ssize_t n = ::recv(client.fd.get(), buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  if (n == 0) return true;
  client.request.append(buf, static_cast<size_t>(n));
  if (client.request.find('\n') != std::string::npos) {
    Answer(client);
    return true;
  }
  return client.request.size() >= kMaxRequest;
}

void AcceptClients(int listenFd, std::vector<ControlClient>& clients) {
  for (;;) {
    UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;
    ControlClient client;
    ucred peer{};
    socklen_t len = sizeof peer;
    client.mayChange = ::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
                       (peer.uid == 0 || peer.uid == ::geteuid());
    client.deadline = MonotonicMs() + kRequestTimeoutMs;
    client.fd = std::move(fd);
    if (clients.size() >= kMaxClients) {
      // Room for the newcomer: a flood from other users never pushes out root's control.
      auto victim = std::find_if(clients.begin(), clients.end(), [](const auto& c) { return !c.mayChange; });
      if (victim == clients.end()) victim = clients.begin();
      clients.erase(victim);
    }
    clients.push_back(std::move(client));
  }
}

UniqueFd ListenOn(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return UniqueFd();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fd;
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
    return UniqueFd();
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
  UniqueFd readyFd;
  if (const char* r = std::getenv("VELTRANE_SVC_READY_FD")) readyFd.Reset(std::atoi(r));
  // Programs the service runs are not services themselves.
  ::unsetenv("VELTRANE_SVC_NAME");
  ::unsetenv("VELTRANE_SVC_TOKEN");
  ::unsetenv("VELTRANE_SVC_READY_FD");

  UniqueFd listenFd = ListenOn(paths.socket);
  int wakeFds[2];
  if (!listenFd || ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  UniqueFd wakeRead(wakeFds[0]), wakeWrite(wakeFds[1]);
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
    g_dispatcher.mainDone = false;
  }
  g_wakeWrite = wakeWrite.get();
  g_stopRequested = 0;
  struct sigaction sa {}, oldTerm {};
  sa.sa_handler = OnTerminate;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, &oldTerm);

  if (readyFd) {
    (void)!::write(readyFd.get(), "R", 1);
    readyFd.Reset();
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

  std::vector<ControlClient> clients;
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
    std::vector<pollfd> fds{{listenFd.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
    long long now = MonotonicMs(), next = -1;
    for (const auto& c : clients) {
      fds.push_back({c.fd.get(), POLLIN, 0});
      if (next < 0 || c.deadline < next) next = c.deadline;
    }
    int timeout = next < 0 ? -1 : static_cast<int>(std::max(0LL, next - now));
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (::read(wakeRead.get(), drain, sizeof drain) > 0) {
      }
    }
    // Each client gets one non-blocking read per round; none waits for another.
    now = MonotonicMs();
    std::vector<ControlClient> open;
    for (size_t i = 0; i < clients.size(); ++i) {
      bool done = (fds[i + 2].revents != 0 && ServeReadable(clients[i])) || now >= clients[i].deadline;
      if (!done) open.push_back(std::move(clients[i]));
    }
    clients = std::move(open);
    if (fds[0].revents & POLLIN) AcceptClients(listenFd.get(), clients);
  }
  serviceMain.join();

  ::sigaction(SIGTERM, &oldTerm, nullptr);
  clients.clear();
  listenFd.Reset();
  ::unlink(paths.socket.c_str());
  g_wakeWrite = -1;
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
    SERVICE_STATUS kept = *status;
    if (g_dispatcher.status.dwCurrentState == SERVICE_STOPPED && kept.dwCurrentState == SERVICE_STOPPED) {
      // The first STOPPED report decides the exit code (a forced stop's 1003); later
      // ones only repeat the state.
      kept.dwWin32ExitCode = g_dispatcher.status.dwWin32ExitCode;
      kept.dwServiceSpecificExitCode = g_dispatcher.status.dwServiceSpecificExitCode;
    }
    g_dispatcher.status = kept;
    svc::WriteStatus(g_dispatcher.paths, g_dispatcher.pid, g_dispatcher.startTime, kept);
    svc::AppendHistory(g_dispatcher.paths, *status);
    // A service deleted while it ran goes now.
    if (kept.dwCurrentState == SERVICE_STOPPED) svc::LiveRecord(g_dispatcher.name);
  }
  Wake();
  return TRUE;
}
