// libFuzzer harness for query text: clang -fsanitize=fuzzer (VELTRANE_BUILD_FUZZ=ON). Inputs
// that crash or hang go into query-corpus/, which QueryCorpusTest replays in every build.
#include "fuzz/QueryTextTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzztarget::SearchQueryText(data, size);
  return 0;
}
