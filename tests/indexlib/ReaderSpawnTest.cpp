// Starting a reader while a stranger on the machine connects to every reader socket it can
// find: the start never waits on the stranger, and the reader it gives is the one started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/pdf/readerspawn.h"
#include "platform/uniquefd.h"
#include "support/ThreadSanitizer.h"

namespace fs = std::filesystem;

namespace {

// Connects, as soon as it sees one, to each listening reader socket of this process as often
// as its queue takes, and keeps those connections open: the listener's queue stays full.
class Stranger {
 public:
  Stranger() : thread_([this] { Run(); }) {}
  ~Stranger() {
    stop_ = true;
    thread_.join();
  }
  int Flooded() const { return flooded_; }

 private:
  void Run() {
    const std::string prefix = "@pdftextkit-reader-" + std::to_string(::getpid()) + "-";
    std::set<std::string> seen;
    while (!stop_) {
      std::ifstream table("/proc/net/unix");
      for (std::string line; std::getline(table, line);) {
        const auto at = line.find(prefix);
        if (at == std::string::npos) continue;
        const std::string name = line.substr(at + 1);
        if (!seen.insert(name).second) continue;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        int made = 0;
        for (int i = 0; i < 16; ++i) {
          UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
          if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) break;
          held_.push_back(std::move(fd));
          ++made;
        }
        if (made > 0) ++flooded_;
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> flooded_{0};
  std::vector<UniqueFd> held_;
  std::thread thread_;
};

// The children of this process still running /proc's view of `program`, before or after
// their program started.
std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %ld", &state, &parent) == 2 && parent == ::getpid() &&
        state != 'Z')
      children.push_back(static_cast<pid_t>(std::atol(entry.path().filename().c_str())));
  }
  return children;
}

// The pid of the process at the other end of a connected socket.
pid_t PeerOf(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : -1;
}

TEST(ReaderSpawnTest, AStrangerFillingTheReadersQueueHoldsNoStartUp) {
  if (testsupport::kUnderThreadSanitizer)
    GTEST_SKIP() << "this build starts its readers with fork() and a socket pair: no listener to fill";
  // A program that waits to be ended, so that the socket's far end stays the one started.
  const std::string program = "/bin/sleep";
  Stranger stranger;
  int started = 0;
  for (int i = 0; i < 400 && stranger.Flooded() < 20; ++i) {
    UniqueFd socket;
    auto start = std::async(std::launch::async, [&] { return pdfreader::SpawnReader(program, "600", &socket); });
    if (start.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Held up by the stranger: the child waits in connect() for ever. Ended here, so
      // that the start returns and the test can report it.
      for (const pid_t child : ChildrenOfThisProcess()) ::kill(child, SIGKILL);
      start.wait();
      FAIL() << "a reader's start waited for a stranger's connections (attempt " << i << ")";
    }
    const pid_t child = start.get();
    if (child > 0) {
      ++started;
      // The socket given is the started reader's own, never a stranger's.
      EXPECT_EQ(PeerOf(socket.get()), child);
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
  }
  EXPECT_GT(stranger.Flooded(), 0) << "the stranger never found a reader's socket";
  EXPECT_GT(started, 0);
}

}  // namespace
