// Boolean queries whose scorer frees every part it holds. The engine's scorer of a boolean
// query hands its parts over to the scorer it builds at its first step and frees only that
// one, so a scorer freed before its first step kept all its parts (about 1.4 KB for two
// words). A group beside a required part that matches nothing ("+zzz (invoice note)"), or
// behind one in a conjunction ("+zzz +(invoice note)"), is freed so, at any depth.
#pragma once

#include "indexlib/Engine.h"

#include <vector>

namespace indexmill {

// An empty group with the coordination, boost and minimum of optional matches of `like`.
lucene::search::BooleanQuery* NewGroupQuery(lucene::search::BooleanQuery& like);

// The query's clauses, in order.
std::vector<lucene::search::BooleanClause*> ClausesOf(const lucene::search::BooleanQuery& query);

}  // namespace indexmill
