// The one entry point of query text that the fuzzer, the corpus test and the benchmark
// share: LSearcher::Search on a small real catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzztarget {

// Searches the bytes (up to the first zero byte) as a query text over a catalogue made on
// the first call; the result's count (LSearcher::kSearchFailed for a failed search), and
// into *message the result's message (empty when it has none).
int SearchQueryText(const uint8_t* data, size_t size, std::string* message = nullptr);

// How a result's message breaks what the library promises of it (valid UTF-8, one line
// without a line break or control character, at most 1,000 bytes), or empty.
std::string MessageFault(const std::string& message);

// The files of the query regression corpus kept in the source tree.
std::vector<std::string> QueryCorpusFiles();

}  // namespace fuzztarget
