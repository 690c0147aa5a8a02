// The service's end of its control socket: requests "CONTROL <code> [<act-by>]" read
// without blocking, so that no client can hold up another, each answered with the
// status the service then holds. Served from the dispatcher's poll loop; not a public
// header.
#pragma once

#include <poll.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/svcmgr/ServiceManager.h"
#include "platform/uniquefd.h"

namespace platform::svcmgr {

class ControlServer {
 public:
  // Runs a control on the service's handler: 0, or why it was refused.
  using DeliverFn = std::function<DWORD(DWORD control)>;
  // The status the service holds now.
  using StatusFn = std::function<SERVICE_STATUS()>;

  ControlServer(DeliverFn deliver, StatusFn status);

  // Creates the socket at path (any stale one removed) that every user may connect to.
  bool Listen(const std::string& path);
  // Adds the entries to poll (the listening socket, then one per client) and lowers
  // timeoutMs (-1: none) to the nearest client deadline.
  void AddPollEntries(std::vector<pollfd>& fds, int& timeoutMs) const;
  // After poll: serves the entries AddPollEntries added, starting at `entries`.
  void Serve(const pollfd* entries);
  // Drops every client, closes the socket and removes it.
  void Close();

 private:
  // One connection, read without blocking until its request line is complete or its
  // time is up.
  struct Client {
    UniqueFd fd;
    bool mayChange = false;  // root or the service's own user
    long long deadline = 0;
    std::string request;
  };

  // Connections a user who may change nothing can still open: a bucket that refills
  // at a steady rate, so that no one user's flood crowds out the others.
  struct Allowance {
    double tokens = 0;
    long long refilled = 0;  // monotonic ms
  };

  bool ServeReadable(Client& client);
  void Answer(Client& client);
  void AcceptClients();
  bool TakeAllowance(uid_t uid, long long now);

  DeliverFn deliver_;
  StatusFn status_;
  std::string path_;
  UniqueFd listen_;
  std::vector<Client> clients_;
  std::map<uid_t, Allowance> allowances_;
};

}  // namespace platform::svcmgr
