// The one entry point of query text that the fuzzer, the corpus test and the benchmark
// share: LSearcher::Search on a small real catalogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzztarget {

// Searches the bytes (up to the first zero byte) as a query text over a catalogue made on
// the first call; the result's count (LSearcher::kSearchFailed for a failed search).
int SearchQueryText(const uint8_t* data, size_t size);

// The files of the query regression corpus kept in the source tree.
std::vector<std::string> QueryCorpusFiles();

}  // namespace fuzztarget
