// The engine's query grammar, checked before its parser sees a text: that parser keeps the
// parts it has built when a text turns out not to parse (a group left open keeps its
// query, a field name its copy, a bad escape its buffer), a few bytes on every such search.
#pragma once

#include <string>

namespace indexmill {

// Why the text does not parse (one line), or empty when the engine's parser takes it
// without an error. The text has kept the limits of QueryLimits.h.
std::string QuerySyntaxRefusal(const std::wstring& text);

// The text as the engine's parser is to be given it: behind as many blanks as the check
// above puts a quoted word before it. The engine's reader of query text loses characters
// at some places in texts of several thousand, so both read every character of the text
// at the same place and see the same tokens.
std::wstring AsParsed(const std::wstring& text);

}  // namespace indexmill
