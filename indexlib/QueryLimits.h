// The limits a query text must keep before it meets the engine's query parser, which
// overflows its stack on deep nesting and reads past its buffers on too many clauses. Its
// lexer reads a text whole only while the text fits the first fill of its 2,048-character
// buffer: beyond it the lexer misreads the rest, and a word read across a refill writes
// past the end of that buffer. The public header repeats the limits for callers.
#pragma once

#include <cstddef>
#include <string>

namespace indexmill {

inline constexpr size_t kMaxQueryLength = 2000;   // characters in the whole text, as normalised
inline constexpr size_t kMaxQueryNesting = 100;   // parentheses open at once
inline constexpr size_t kMaxQueryClauses = 1000;  // words, phrases and groups in all
inline constexpr size_t kMaxQueryWildcards = 16;  // '*' and '?' in all, repeated stars counted once
// What the engine's lexer reads whole: the text with what the parsing puts before it.
inline constexpr size_t kEngineLexerBuffer = 2048;

// Why the text cannot be parsed safely (a message of one line), or empty when
// it keeps every limit.
std::string QueryTextRefusal(const std::wstring& text);

// The text with each run of '*' in a word made one: the same words match, and the engine's
// matcher no longer tries every split of a term between the stars.
std::wstring CollapsedStars(const std::wstring& text);

}  // namespace indexmill
