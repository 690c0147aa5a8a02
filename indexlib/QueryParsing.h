// Query text to a query object: the writer's analyzer (no stop words, so a phrase holding
// "of" or "at" matches what was indexed) and wildcard matching in linear time.
#pragma once

#include "indexlib/Engine.h"

#include <memory>
#include <string>

namespace indexmill {

// Parses a text that has kept the limits of QueryLimits.h, default field `content`; throws
// the engine's error when the text does not parse. Null when no query results or the query
// can match nothing (prohibited clauses only).
std::unique_ptr<Query> ParseQueryText(const std::wstring& text);

}  // namespace indexmill
