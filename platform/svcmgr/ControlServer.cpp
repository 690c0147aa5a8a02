// The control socket's server: accepting, reading and answering requests.
#include "platform/svcmgr/ControlServer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "platform/svcmgr/Support.h"

namespace platform::svcmgr {
namespace {

// A client has this long to send its request; it can hold up no one else meanwhile.
constexpr int kRequestTimeoutMs = 2000;
constexpr size_t kMaxRequest = 64;
// Clients served at once; beyond it, the oldest that may not change anything goes.
constexpr size_t kMaxClients = 32;
// Connections taken from the listen queue per turn of the dispatcher's loop, so that a
// flood cannot keep the loop from stop requests and from the clients already accepted.
constexpr int kAcceptsPerTurn = 64;
// Each user who may change nothing may open this many connections at once, and this
// many more each second; beyond that, their connections are closed unanswered.
constexpr double kBurstPerUser = 32;
constexpr double kRatePerUserPerSecond = 16;

std::string Reply(DWORD error, const SERVICE_STATUS& s) {
  std::ostringstream out;
  out << error << ' ' << s.dwServiceType << ' ' << s.dwCurrentState << ' ' << s.dwControlsAccepted << ' '
      << s.dwWin32ExitCode << ' ' << s.dwServiceSpecificExitCode << ' ' << s.dwCheckPoint << ' ' << s.dwWaitHint
      << '\n';
  return out.str();
}

// False once the client has closed its end (it gave up waiting).
bool StillConnected(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 0 || (p.revents & (POLLHUP | POLLERR)) == 0;
}

// The connecting user; false when it cannot be told.
bool PeerUser(int fd, uid_t& uid) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return false;
  uid = peer.uid;
  return true;
}

}  // namespace

ControlServer::ControlServer(DeliverFn deliver, StatusFn status)
    : deliver_(std::move(deliver)), status_(std::move(status)) {}

bool ControlServer::Listen(const std::string& path) {
  sockaddr_un addr;
  if (!UnixAddress(path, addr)) return false;
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), SOMAXCONN) != 0)
    return false;
  // Every user may connect to query; the peer check guards everything else.
  ::chmod(path.c_str(), 0666);
  path_ = path;
  listen_ = std::move(fd);
  return true;
}

void ControlServer::AddPollEntries(std::vector<pollfd>& fds, int& timeoutMs) const {
  fds.push_back({listen_.get(), POLLIN, 0});
  long long next = -1;
  for (const auto& c : clients_) {
    fds.push_back({c.fd.get(), POLLIN, 0});
    if (next < 0 || c.deadline < next) next = c.deadline;
  }
  if (next < 0) return;
  int untilNext = static_cast<int>(std::max(0LL, next - MonotonicMs()));
  if (timeoutMs < 0 || untilNext < timeoutMs) timeoutMs = untilNext;
}

void ControlServer::Serve(const pollfd* entries) {
  // Each client gets one non-blocking read per round; none waits for another. Those who
  // may change the service are answered first.
  const long long now = MonotonicMs();
  std::vector<bool> done(clients_.size(), false);
  for (bool privileged : {true, false}) {
    for (size_t i = 0; i < clients_.size(); ++i) {
      if (clients_[i].mayChange != privileged) continue;
      done[i] = (entries[i + 1].revents != 0 && ServeReadable(clients_[i])) || now >= clients_[i].deadline;
    }
  }
  std::vector<Client> open;
  for (size_t i = 0; i < clients_.size(); ++i)
    if (!done[i]) open.push_back(std::move(clients_[i]));
  clients_ = std::move(open);
  if (entries[0].revents & POLLIN) AcceptClients();
}

void ControlServer::Close() {
  clients_.clear();
  listen_.Reset();
  ::unlink(path_.c_str());
}

// Reads what a client sent; true once the connection is done with (answered or dropped).
bool ControlServer::ServeReadable(Client& client) {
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

// Answers one complete request. A request whose client has stopped waiting (act-by
// passed, monotonic ms, or the connection closed) is not carried out: the client has
// already reported it as failed.
void ControlServer::Answer(Client& client) {
  std::istringstream in(client.request);
  std::string verb;
  long long control = -1, actBy = 0;
  DWORD error = ERROR_INVALID_SERVICE_CONTROL;
  if ((in >> verb >> control) && verb == "CONTROL" && control >= 0 && control <= 255) {
    bool late = (in >> actBy) && MonotonicMs() >= actBy;
    if (control != SERVICE_CONTROL_INTERROGATE && !client.mayChange)
      error = ERROR_ACCESS_DENIED;
    else if (control == SERVICE_CONTROL_SHUTDOWN)
      error = ERROR_INVALID_SERVICE_CONTROL;
    else if (late || !StillConnected(client.fd.get()))
      error = ERROR_SERVICE_REQUEST_TIMEOUT;
    else
      error = deliver_(static_cast<DWORD>(control));
  }
  std::string reply = Reply(error, status_());
  // The reply fits any socket buffer; a client that does not take it loses it.
  (void)!::send(client.fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool ControlServer::TakeAllowance(uid_t uid, long long now) {
  auto [it, added] = allowances_.try_emplace(uid, Allowance{kBurstPerUser, now});
  Allowance& a = it->second;
  if (!added) {
    a.tokens = std::min(kBurstPerUser, a.tokens + static_cast<double>(now - a.refilled) * kRatePerUserPerSecond / 1000);
    a.refilled = now;
  }
  if (a.tokens < 1) return false;
  a.tokens -= 1;
  return true;
}

void ControlServer::AcceptClients() {
  for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
    UniqueFd fd(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd) return;
    uid_t uid = 0;
    if (!PeerUser(fd.get(), uid)) continue;
    const long long now = MonotonicMs();
    Client client;
    client.mayChange = uid == 0 || uid == ::geteuid();
    if (!client.mayChange && !TakeAllowance(uid, now)) continue;  // closed unanswered
    client.deadline = now + kRequestTimeoutMs;
    client.fd = std::move(fd);
    if (clients_.size() >= kMaxClients) {
      // Room for the newcomer: a flood from other users never pushes out root's control.
      auto victim = std::find_if(clients_.begin(), clients_.end(), [](const auto& c) { return !c.mayChange; });
      if (victim == clients_.end()) victim = clients_.begin();
      clients_.erase(victim);
    }
    clients_.push_back(std::move(client));
  }
}

}  // namespace platform::svcmgr
