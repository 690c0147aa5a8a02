// A phrase with a slop that holds one word at several places, matched without the engine's
// scorer of sloppy phrases: that scorer writes past the end of an array of its own when the
// phrase repeats a word, which corrupts the heap of the searching process.
#pragma once

#include "indexlib/Engine.h"

#include <string>
#include <vector>

namespace indexmill {

// One word of a phrase and its place in the phrase.
struct PhraseWord {
  std::wstring text;
  int32_t position;
};

// True when a word occurs at more than one place of the phrase.
bool RepeatsAWord(const std::vector<PhraseWord>& words);

// The documents whose field holds the words within the slop as the engine's sloppy phrase
// counts it: each word of the phrase at a place of its own in the document, the places
// less their places in the phrase spanning at most slop. Every document scores the same
// (the query's boost).
Query* NewRepeatedWordPhraseQuery(const wchar_t* field, std::vector<PhraseWord> words, int32_t slop);

// The match of one document: for each distinct word of the phrase, its places in the
// document (ascending); for each word of the phrase, the index of its distinct word.
bool SloppyPhraseMatches(const std::vector<std::vector<int32_t>>& placesOfWord, const std::vector<size_t>& wordOf,
                         const std::vector<int32_t>& positions, int32_t slop);

}  // namespace indexmill
