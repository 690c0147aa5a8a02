// Texts the engine's query reader once misread or crashed on (long words across its buffer
// refill, texts beyond its first buffer, sloppy phrases that repeat a word): each is
// searched in a child process of its own, so that a crash fails its case and not the suite,
// and each is found whole or refused with a message.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "CatalogueFixture.h"

using namespace indexlib_test;

namespace {

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The search's outcome in a child process: the paths of the hits (sorted, one a line), or
// "refused: " and the message, or how the child ended when it did not end well.
std::string SearchInChild(const std::string& query, const std::string& catalogue) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    ::alarm(300);  // a hang ends the child, and fails the case
    LSearcher searcher;
    LSearcher::Result* result = searcher.Search(query.c_str(), catalogue.c_str());
    std::string outcome;
    if (result->count == LSearcher::kSearchFailed) {
      outcome = std::string("refused: ") + (result->message ? result->message : "(no message)");
    } else {
      std::vector<std::string> paths(result->paths, result->paths + result->count);
      std::sort(paths.begin(), paths.end());
      for (const std::string& path : paths) outcome += path + "\n";
    }
    searcher.ReleaseResult(result);
    for (size_t written = 0; written < outcome.size();) {
      const ssize_t n = ::write(channel[1], outcome.data() + written, outcome.size() - written);
      if (n <= 0) ::_exit(2);
      written += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string outcome;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<size_t>(n));
  ::close(channel[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return "no child";
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exited with " + std::to_string(WEXITSTATUS(status));
  return outcome;
}

TEST(QueryReadingTest, EveryTextIsReadWholeOrRefused) {
  TempDir dir;
  const std::string catalogue = dir / "cat";
  IndexPaths(catalogue, {"/f/alpha.pdf"}, "alpha gamma");
  IndexPaths(catalogue, {"/f/ab.pdf"}, "ab");
  IndexPaths(catalogue, {"/f/b.pdf"}, "b");
  IndexPaths(catalogue, {"/f/twice.pdf"}, "alpha alpha beta note note");
  IndexPaths(catalogue, {"/f/betas.pdf"}, "beta one alpha two beta");
  IndexPaths(catalogue, {"/f/far.pdf"}, "note w1 w2 w3 w4 w5 w6 note");
  const std::string refused = "refused";
  const std::string cjkWord = Repeated("\xe6\xbc\xa2", 1500);  // U+6F22 1,500 times
  struct Case {
    std::string text;
    std::string outcome;  // the paths found, one a line, or "refused"
  };
  const std::vector<Case> cases = {
      // Long words read across the lexer's buffer refill.
      {Repeated(std::string(1500, 'a') + " ", 5), refused},
      {Repeated(std::string(1500, 'a') + " ", 8), refused},
      {Repeated(cjkWord + " ", 5), refused},
      // A text beyond the first buffer fill, and one at the limit whose last word is read whole.
      {Repeated("zzzzzzzzz ", 204) + "alpha", refused},
      {Repeated("zzzzzzzzz ", 199) + "alpha", "/f/alpha.pdf\n/f/betas.pdf\n/f/twice.pdf\n"},
      {Repeated("z ", 999) + "ab", "/f/ab.pdf\n"},
      {Repeated("z ", 999) + "abc", refused},
      {std::string(1999, ' ') + "b", "/f/b.pdf\n"},
      // Sloppy phrases that hold a word twice: each word needs a place of its own.
      {"\"alpha alpha\"~2", "/f/twice.pdf\n"},
      {"\"Alpha alpha\"~2", "/f/twice.pdf\n"},
      {"\"note note\"~5", "/f/twice.pdf\n"},
      {"\"note note\"~6", "/f/far.pdf\n/f/twice.pdf\n"},
      {"\"beta alpha beta\"~10", "/f/betas.pdf\n"},
      {"\"beta alpha beta\"~1", ""},
      {"\"alpha alpha\" OR \"note note\"~1", "/f/twice.pdf\n"},
      {"+\"alpha alpha beta\"~3 -gamma", "/f/twice.pdf\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size() > 60 ? c.text.substr(0, 60) + "... (" + std::to_string(c.text.size()) + " bytes)"
                                    : c.text);
    const std::string outcome = SearchInChild(c.text, catalogue);
    if (c.outcome == refused) {
      EXPECT_EQ(outcome.rfind("refused: ", 0), 0u) << outcome;
      EXPECT_GT(outcome.size(), 12u) << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome);
    }
  }
}

}  // namespace
