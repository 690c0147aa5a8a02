// Replays the query-fuzz regression corpus through its entry point (LSearcher::Search on a
// small catalogue) and prints the time it takes. Target: under a minute.
#include <chrono>
#include <cstdio>

#include "fuzz/QueryTextTarget.h"
#include "support/Files.h"

int main() {
  const auto files = fuzztarget::QueryCorpusFiles();
  // The catalogue is made on the first search: outside the measured time.
  fuzztarget::SearchQueryText(reinterpret_cast<const uint8_t*>("warm"), 4);
  const auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (const auto& file : files) {
    const std::string text = testsupport::ReadFile(file);
    if (fuzztarget::SearchQueryText(reinterpret_cast<const uint8_t*>(text.data()), text.size()) < 0) ++failed;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fflush(stdout);
  std::printf("\nQuery-fuzz regression corpus: %zu inputs (%d failed searches) in %.2f s (target < 60 s)\n",
              files.size(), failed, seconds);
  return 0;
}
