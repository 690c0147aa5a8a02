// Helpers of the framework tests: temporary trees, the environment the service
// manager and the registry store read, and the event-log file sink.
#pragma once

#include <string>
#include <vector>

namespace kestrix_test {

// A temporary directory removed with its content at the end of the test.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points the service manager, the registry store and the event log at a tree.
void UseTree(const TempTree& tree);

struct Event {
  std::string source;
  std::string type;  // ERROR, WARNING, INFORMATION
  unsigned id = 0;
  std::vector<std::string> strings;
  const std::string& Text() const;  // the last string: the traced text
};

std::vector<Event> ReadEvents(const std::string& path);
// Index of the first event at or after `from` whose text equals text, or -1.
int FindEvent(const std::vector<Event>& events, const std::string& text, size_t from = 0);

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// Where the built programs are.
std::string BinDir();

}  // namespace kestrix_test
