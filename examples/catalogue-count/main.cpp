// catalogue-count: how many documents a catalogue holds, and which match a query,
// asked through the index library's LSearcher as the product's search does.
#include <cstdio>
#include <string>

#include "indexlib/Indexmill.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: catalogue-count <catalogue directory> [query]\n");
    return 2;
  }
  std::string catalogue = argv[1];
  LSearcher searcher;
  const int count = searcher.Count(catalogue.data());
  std::printf("%d document%s in %s\n", count, count == 1 ? "" : "s", catalogue.c_str());
  if (argc == 3) {
    std::string query = argv[2];
    LSearcher::Result* result = searcher.Search(query.data(), catalogue.data());
    const bool failed = result->count == LSearcher::kSearchFailed;
    // The library has printed why a search failed.
    if (failed)
      std::printf("\nsearch failed for \"%s\"\n", query.c_str());
    else
      std::printf("%d hit%s for \"%s\"\n", result->count, result->count == 1 ? "" : "s", query.c_str());
    for (int i = 0; i < result->count; ++i) std::printf("  %s  (%s)\n", result->paths[i], result->dates[i]);
    searcher.ReleaseResult(result);
    if (failed) {
      LSearcher::ClearMemory();
      return 1;
    }
  }
  LSearcher::ClearMemory();
  return count < 0 ? 1 : 0;
}
