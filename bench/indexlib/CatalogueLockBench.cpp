// Catalogues that do not wait on one another: the latency of a call on catalogue B
// (FileExists, as the service asks it for every file it meets) while another thread
// commits catalogue A, against the same call while the library is idle. Target: the
// mean while A commits within 2 x the idle mean (the mean, since a call that waits for
// A's commit is the exception a median would hide). Prints one line per figure, the
// ratio last.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "indexlib/Indexmill.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Some 4 kB of words that vary from document to document.
std::string Text(int n) {
  std::string text;
  for (int word = 0; text.size() < 4000; ++word) text += "w" + std::to_string((n * 131 + word * 17) % 7919) + " ";
  return text;
}

double Mean(const std::vector<double>& samples) {
  double sum = 0;
  for (const double sample : samples) sum += sample;
  return samples.empty() ? 0 : sum / static_cast<double>(samples.size());
}

double Percentile95(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() * 95 / 100];
}

// One FileExists on B, in milliseconds.
double CallOnB(LSearcher& searcher, const std::string& b) {
  int modified = 0;
  const auto start = Clock::now();
  searcher.FileExists("/b/7.pdf", b.c_str(), &modified);
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/catalogue-lock-bench-XXXXXX";
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path work = pattern;
  const std::string a = (work / "a").string(), b = (work / "b").string();
  try {
    LIndexer indexer;
    void* writerB = indexer.GetWriter(b.c_str());
    for (int n = 0; n < 2000; ++n)
      indexer.IndexFromContent(writerB, ("/b/" + std::to_string(n) + ".pdf").c_str(), Text(n).c_str());
    indexer.ReleaseWriter(writerB);

    LSearcher searcher;
    std::vector<double> idle;
    for (int i = 0; i < 300; ++i) idle.push_back(CallOnB(searcher, b));

    // A's writer adds in batches and commits each, merges and all; B is asked meanwhile.
    std::atomic<bool> committing{false}, done{false};
    std::thread writerThread([&] {
      LIndexer writerSide;
      void* writerA = writerSide.GetWriter(a.c_str());
      for (int batch = 0, n = 0; batch < 30; ++batch) {
        for (int i = 0; i < 300; ++i, ++n)
          writerSide.IndexFromContent(writerA, ("/a/" + std::to_string(n) + ".pdf").c_str(), Text(n).c_str());
        committing = true;
        writerSide.FlushWriter(writerA);
        committing = false;
      }
      writerSide.ReleaseWriter(writerA);
      done = true;
    });
    std::vector<double> duringCommit;
    while (!done) {
      if (!committing) {
        std::this_thread::yield();
        continue;
      }
      // Every call that began while A's commit was under way counts, however long it waited.
      duringCommit.push_back(CallOnB(searcher, b));
    }
    writerThread.join();

    const double idleMean = Mean(idle), busyMean = Mean(duringCommit);
    std::printf("(d) FileExists on catalogue B, idle library: mean %.3f ms, p95 %.3f ms (%zu calls)\n", idleMean,
                Percentile95(idle), idle.size());
    std::printf("(d) FileExists on catalogue B while A commits: mean %.3f ms, p95 %.3f ms (%zu calls)\n", busyMean,
                Percentile95(duringCommit), duringCommit.size());
    std::printf("(d) catalogue B while A commits vs idle: target ratio <= 2; ratio %.2f\n",
                idleMean > 0 ? busyMean / idleMean : 0.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
