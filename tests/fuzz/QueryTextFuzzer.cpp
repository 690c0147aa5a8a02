// libFuzzer harness for query text: clang -fsanitize=fuzzer (VELTRANE_BUILD_FUZZ=ON). Inputs
// that crash or hang go into query-corpus/, which QueryCorpusTest replays in every build.
#include "fuzz/QueryTextTarget.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string message;
  fuzztarget::SearchQueryText(data, size, &message);
  // A message that breaks the library's promise is a finding like a crash.
  if (!fuzztarget::MessageFault(message).empty()) __builtin_trap();
  return 0;
}
