// Helpers of the framework tests.
#include "TestSupport.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "platform/eventlog.h"

namespace kestrix_test {

// Each variable is overwritten (the last setenv argument is 1), so a second call moves every
// reader in this process, and any child started afterwards, to the new tree. The paths are only
// named here; nothing in this function creates them.
void UseTree(const TempTree& tree) {
  ::setenv("VELTRANE_SVC_DB", (tree / "db").c_str(), 1);
  ::setenv("VELTRANE_SVC_RUN", (tree / "run").c_str(), 1);
  ::setenv("VELTRANE_REGISTRY_ROOT", (tree / "registry").c_str(), 1);
  ::setenv("VELTRANE_EVENTLOG_FILE", (tree / "events.log").c_str(), 1);
}

const std::string& Event::Text() const {
  // A static empty string lets Text return a reference even for an event without strings, without
  // referring to a temporary.
  static const std::string empty;
  return strings.empty() ? empty : strings.back();
}

// Each line is one event of tab-separated fields, each unescaped: field 0 is skipped, 1 is the
// source, 2 the type, 3 the numeric id, and the rest are the strings. Lines with fewer than four
// fields are dropped, a non-numeric id makes stoul throw, and a missing file gives an empty
// vector.
std::vector<Event> ReadEvents(const std::string& path) {
  std::vector<Event> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(platform::eventlog::Unescape(field));
    if (fields.size() < 4) continue;
    Event e;
    e.source = fields[1];
    e.type = fields[2];
    e.id = static_cast<unsigned>(std::stoul(fields[3]));
    e.strings.assign(fields.begin() + 4, fields.end());
    events.push_back(e);
  }
  return events;
}

int FindEvent(const std::vector<Event>& events, const std::string& text, size_t from) {
  // A `from` at or past the end skips the loop and gives -1.
  for (size_t i = from; i < events.size(); ++i)
    if (events[i].Text() == text) return static_cast<int>(i);
  return -1;
}

}  // namespace kestrix_test
