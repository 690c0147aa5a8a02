// Helpers of the framework tests: temporary trees, the environment the service
// manager and the registry store read, and the event-log file sink.
#pragma once

#include <string>
#include <vector>

#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace kestrix_test {

// A temporary directory removed with its content at the end of the test.
using TempTree = testsupport::TempDir;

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

using testsupport::BinDir;
using testsupport::ReadFile;
using testsupport::WriteFile;

}  // namespace kestrix_test
