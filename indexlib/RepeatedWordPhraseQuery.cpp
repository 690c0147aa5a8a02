// Sloppy phrases that repeat a word, matched over the words' places in each document that
// holds them all.
#include "indexlib/RepeatedWordPhraseQuery.h"

#include <CLucene/search/ConstantScoreQuery.h>
#include <CLucene/util/BitSet.h>

#include <algorithm>
#include <cwchar>
#include <set>

namespace indexmill {

bool RepeatsAWord(const std::vector<PhraseWord>& words) {
  std::set<std::wstring> seen;
  for (const PhraseWord& word : words)
    if (!seen.insert(word.text).second) return true;
  return false;
}

namespace {

// Whether every word of the phrase finds a place of its own with its place less its phrase
// position in [start, start + slop]. The words of one distinct word, taken in phrase order,
// each take the first free place in their window: the windows are equally long and come
// in the same order, so that choice never blocks a later word that another would not.
bool FitsWindow(const std::vector<std::vector<int32_t>>& placesOfWord, const std::vector<size_t>& wordOf,
                const std::vector<int32_t>& positions, int64_t start, int32_t slop) {
  std::vector<size_t> nextFree(placesOfWord.size(), 0);
  for (size_t i = 0; i < wordOf.size(); ++i) {
    const std::vector<int32_t>& places = placesOfWord[wordOf[i]];
    const int64_t low = start + positions[i];
    size_t& at = nextFree[wordOf[i]];
    at = std::max<size_t>(at, std::lower_bound(places.begin(), places.end(), low) - places.begin());
    if (at == places.size() || places[at] > low + slop) return false;
    ++at;
  }
  return true;
}

}  // namespace

bool SloppyPhraseMatches(const std::vector<std::vector<int32_t>>& placesOfWord, const std::vector<size_t>& wordOf,
                         const std::vector<int32_t>& positions, int32_t slop) {
  // The words are visited in phrase order, which FitsWindow needs.
  std::vector<size_t> order(wordOf.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return positions[a] < positions[b]; });
  std::vector<size_t> sortedWordOf;
  std::vector<int32_t> sortedPositions;
  for (const size_t i : order) {
    sortedWordOf.push_back(wordOf[i]);
    sortedPositions.push_back(positions[i]);
  }
  // A match's window starts where one of its words lies: each such start is tried.
  std::set<int64_t> starts;
  for (size_t i = 0; i < sortedWordOf.size(); ++i)
    for (const int32_t place : placesOfWord[sortedWordOf[i]]) starts.insert(int64_t{place} - sortedPositions[i]);
  for (const int64_t start : starts)
    if (FitsWindow(placesOfWord, sortedWordOf, sortedPositions, start, slop)) return true;
  return false;
}

namespace {

using lucene::index::TermPositions;
using lucene::util::BitSet;

class RepeatedWordPhraseFilter : public lucene::search::Filter {
 public:
  RepeatedWordPhraseFilter(std::wstring field, std::vector<PhraseWord> words, int32_t slop)
      : field_(std::move(field)), words_(std::move(words)), slop_(slop) {
    for (const PhraseWord& word : words_) {
      const auto known = std::find(distinct_.begin(), distinct_.end(), word.text);
      wordOf_.push_back(static_cast<size_t>(known - distinct_.begin()));
      if (known == distinct_.end()) distinct_.push_back(word.text);
      positions_.push_back(word.position);
    }
  }

  Filter* clone() const override { return _CLNEW RepeatedWordPhraseFilter(field_, words_, slop_); }

  TCHAR* toString() override {
    std::wstring text = field_ + L":\"";
    for (const PhraseWord& word : words_) text += (text.back() == L'"' ? L"" : L" ") + word.text;
    text += L"\"~" + std::to_wstring(slop_);
    TCHAR* copy = _CL_NEWARRAY(TCHAR, text.size() + 1);
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
  }

  // The documents that hold every distinct word, found by stepping each word's documents
  // up to the furthest of them.
  BitSet* bits(IndexReader* reader) override {
    auto* bits = _CLNEW BitSet(reader->maxDoc());
    std::vector<TermPositions*> words;
    try {
      for (const std::wstring& text : distinct_) {
        Term* term = _CLNEW Term(field_.c_str(), text.c_str());
        words.push_back(reader->termPositions(term));
        _CLDECDELETE(term);
      }
      Collect(words, *bits);
    } catch (...) {
      Close(words);
      _CLDELETE(bits);
      throw;
    }
    Close(words);
    return bits;
  }

 private:
  void Collect(const std::vector<TermPositions*>& words, BitSet& bits) const {
    for (TermPositions* word : words)
      if (!word->next()) return;
    std::vector<std::vector<int32_t>> places(words.size());
    for (;;) {
      int32_t furthest = 0;
      for (TermPositions* word : words) furthest = std::max(furthest, word->doc());
      bool together = true;
      for (TermPositions* word : words) {
        if (word->doc() < furthest && !word->skipTo(furthest)) return;
        together = together && word->doc() == furthest;
      }
      if (!together) continue;
      for (size_t w = 0; w < words.size(); ++w) {
        places[w].resize(static_cast<size_t>(words[w]->freq()));
        for (int32_t& place : places[w]) place = words[w]->nextPosition();
        std::sort(places[w].begin(), places[w].end());
      }
      if (SloppyPhraseMatches(places, wordOf_, positions_, slop_)) bits.set(furthest);
      if (!words.front()->next()) return;
    }
  }

  static void Close(std::vector<TermPositions*>& words) {
    for (TermPositions* word : words) {
      word->close();
      _CLDELETE(word);
    }
    words.clear();
  }

  std::wstring field_;
  std::vector<PhraseWord> words_;
  int32_t slop_;
  std::vector<std::wstring> distinct_;
  std::vector<size_t> wordOf_;
  std::vector<int32_t> positions_;
};

}  // namespace

Query* NewRepeatedWordPhraseQuery(const wchar_t* field, std::vector<PhraseWord> words, int32_t slop) {
  return _CLNEW lucene::search::ConstantScoreQuery(_CLNEW RepeatedWordPhraseFilter(field, std::move(words), slop));
}

}  // namespace indexmill
