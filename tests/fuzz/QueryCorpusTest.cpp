// Every input of the query regression corpus (texts that once crashed the library or held
// it for minutes) goes through the fuzzer's entry point and ends as a search; a failed one
// says why in a message of one line of valid UTF-8, bounded.
#include <gtest/gtest.h>

#include "fuzz/QueryTextTarget.h"
#include "indexlib/Indexmill.h"
#include "support/Files.h"

namespace {

TEST(QueryCorpusTest, EveryInputEndsAsASearch) {
  const auto files = fuzztarget::QueryCorpusFiles();
  ASSERT_FALSE(files.empty());
  for (const std::string& file : files) {
    const std::string text = testsupport::ReadFile(file);
    std::string message;
    const int count = fuzztarget::SearchQueryText(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &message);
    EXPECT_GE(count, LSearcher::kSearchFailed) << file;
    EXPECT_EQ(fuzztarget::MessageFault(message), "") << file;
    if (count == LSearcher::kSearchFailed) {
      EXPECT_NE(message, "") << file;
    }
  }
}

}  // namespace
