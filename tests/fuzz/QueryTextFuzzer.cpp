// libFuzzer harness for query text: clang -fsanitize=fuzzer (VELTRANE_BUILD_FUZZ=ON). Inputs
// that crash or hang go into query-corpus/, which QueryCorpusTest replays in every build.
#include <cstdio>

#include "fuzz/QueryTextTarget.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A failed search writes a line on standard output: keep the fuzzer's own output readable.
  if (!std::freopen("/dev/null", "w", stdout)) return 0;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztarget::SearchQueryText(data, size);
  return 0;
}
