// Shared helpers of the index library tests: temporary catalogues and files, file times,
// and the stored documents of a catalogue read straight from the engine.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "indexlib/Indexmill.h"
#include "support/Files.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace indexlib_test {

using testsupport::TempDir;

using testsupport::BinDir;
using testsupport::SharedDir;
using testsupport::WriteFile;

// Sets the file's last-write time (seconds since the epoch, UTC).
void SetFileTime(const std::string& path, std::time_t utcSeconds);
std::time_t Utc(int year, int month, int day, int hour, int minute, int second);

// One stored document: its fields in order, values as UTF-8.
struct StoredDocument {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> Values(const std::string& name) const;
  std::vector<std::string> Names() const;
};
// Every live document of the catalogue, in document order.
std::vector<StoredDocument> StoredDocuments(const std::string& catalogue);
// Indexes one file into a new catalogue through a writer of its own; Index's result.
int IndexIntoNewCatalogue(const std::string& file, const std::string& catalogue);

// Adds one document per path with IndexFromContent and commits.
void IndexPaths(const std::string& catalogue, const std::vector<std::string>& paths, const std::string& text = "text");

// The paths of a search's hits, sorted.
std::vector<std::string> SearchPaths(const std::string& query, const std::string& catalogue);

}  // namespace indexlib_test
