// A boolean query whose weight wraps each scorer of the engine's in one that takes the
// first step itself when nobody did before freeing it.
#include "indexlib/GroupQuery.h"

#include <CLucene/search/Scorer.h>

namespace indexmill {

namespace {

using lucene::search::BooleanClause;
using lucene::search::BooleanQuery;
using lucene::search::Explanation;
using lucene::search::HitCollector;
using lucene::search::Scorer;
using lucene::search::Searcher;
using lucene::search::Weight;

// A copy of the query in which every boolean query is a group.
Query* GroupCopy(Query& query);

// Wraps one engine scorer and owns it. Any call that advances it (score, next or skipTo) marks it
// stepped; a scorer freed unstepped gets one `next` first, so the engine's boolean scorer builds
// the inner scorer that frees its parts.
class StepBeforeFreeScorer : public Scorer {
 public:
  explicit StepBeforeFreeScorer(Scorer* scorer) : Scorer(scorer->getSimilarity()), scorer_(scorer) {}
  ~StepBeforeFreeScorer() override {
    // Only a never-stepped scorer is stepped here; an error from that step is swallowed, since a
    // destructor cannot report it.
    if (!stepped_) {
      // The step builds the scorer that frees the parts; what it finds is not wanted.
      try {
        scorer_->next();
      } catch (...) {
      }
    }
    // Freed after the step, so the inner scorer the step built goes with it.
    _CLDELETE(scorer_);
  }
  StepBeforeFreeScorer(const StepBeforeFreeScorer&) = delete;
  StepBeforeFreeScorer& operator=(const StepBeforeFreeScorer&) = delete;

  void score(HitCollector* collector) override {
    stepped_ = true;
    scorer_->score(collector);
  }
  bool score(HitCollector* collector, const int32_t maxDoc) override {
    stepped_ = true;
    return scorer_->score(collector, maxDoc);
  }
  bool next() override {
    stepped_ = true;
    return scorer_->next();
  }
  bool skipTo(const int32_t target) override {
    stepped_ = true;
    return scorer_->skipTo(target);
  }
  // Reading the current document, score or explanation advances nothing, so these calls leave
  // `stepped_` unchanged.
  int32_t doc() const override { return scorer_->doc(); }
  float_t score() override { return scorer_->score(); }
  Explanation* explain(const int32_t document) override { return scorer_->explain(document); }
  TCHAR* toString() override { return scorer_->toString(); }

 private:
  Scorer* scorer_;
  bool stepped_ = false;
};

// Owns the engine's weight of the boolean query and passes every call through, except that each
// scorer it hands out is wrapped.
class GroupWeight : public Weight {
 public:
  explicit GroupWeight(Weight* weight) : weight_(weight) {}
  ~GroupWeight() override { _CLDELETE(weight_); }
  GroupWeight(const GroupWeight&) = delete;
  GroupWeight& operator=(const GroupWeight&) = delete;

  Query* getQuery() override { return weight_->getQuery(); }
  float_t getValue() override { return weight_->getValue(); }
  float_t sumOfSquaredWeights() override { return weight_->sumOfSquaredWeights(); }
  void normalize(const float_t norm) override { weight_->normalize(norm); }
  Scorer* scorer(IndexReader* reader) override {
    Scorer* scorer = weight_->scorer(reader);
    // A null scorer (no document can match) stays null, so there is nothing to wrap or step.
    return scorer ? _CLNEW StepBeforeFreeScorer(scorer) : nullptr;
  }
  Explanation* explain(IndexReader* reader, const int32_t document) override {
    return weight_->explain(reader, document);
  }
  TCHAR* toString() override { return weight_->toString(); }

 private:
  Weight* weight_;
};

class GroupQuery : public BooleanQuery {
 public:
  // Starts empty: only coordination, the minimum of optional matches and the boost are taken from
  // `like`; clauses are added by the caller.
  explicit GroupQuery(BooleanQuery& like) : BooleanQuery(like.isCoordDisabled()) {
    minNrShouldMatch = like.getMinNrShouldMatch();
    setBoost(like.getBoost());
  }
  // Cloning through the protected copy constructor keeps a clone a group, so its weight still
  // wraps scorers.
  Query* clone() const override { return _CLNEW GroupQuery(*this); }

  // Parts the engine rewrites into boolean queries of its own (the similar words of a
  // fuzzy query) become groups too.
  Query* rewrite(IndexReader* reader) override {
    Query* rewritten = BooleanQuery::rewrite(reader);
    // When no plain engine boolean query is left anywhere in the result, it is returned as it is.
    if (!HoldsEngineBoolean(*rewritten)) return rewritten;
    Query* copy = GroupCopy(*rewritten);
    // The result may be this query itself, which must not be freed here.
    if (rewritten != this) _CLDELETE(rewritten);
    return copy;
  }

 protected:
  GroupQuery(const GroupQuery& other) : BooleanQuery(other) {}
  Weight* _createWeight(Searcher* searcher) override {
    return _CLNEW GroupWeight(BooleanQuery::_createWeight(searcher));
  }

 private:
  // False for any non-boolean query. True for an engine boolean query that is not a group, or for
  // a group with such a query in a clause at any depth, such as a fuzzy clause rewritten into the
  // engine's boolean query of similar words.
  static bool HoldsEngineBoolean(Query& query) {
    auto* boolean = dynamic_cast<BooleanQuery*>(&query);
    if (!boolean) return false;
    if (!dynamic_cast<GroupQuery*>(boolean)) return true;
    for (BooleanClause* clause : ClausesOf(*boolean))
      if (HoldsEngineBoolean(*clause->getQuery())) return true;
    return false;
  }
};

}  // namespace

std::vector<BooleanClause*> ClausesOf(const BooleanQuery& query) {
  // One spare slot for the engine's fill; it is popped, so the result holds exactly the clause
  // count.
  std::vector<BooleanClause*> clauses(query.getClauseCount() + 1, nullptr);
  query.getClauses(clauses.data());
  clauses.pop_back();
  return clauses;
}

BooleanQuery* NewGroupQuery(BooleanQuery& like) { return _CLNEW GroupQuery(like); }

namespace {

// Deep copy: a non-boolean part is cloned, a boolean one becomes a group whose copied clauses keep
// their occurrence and are taken over by the new group.
Query* GroupCopy(Query& query) {
  auto* boolean = dynamic_cast<BooleanQuery*>(&query);
  if (!boolean) return query.clone();
  BooleanQuery* copy = NewGroupQuery(*boolean);
  for (BooleanClause* clause : ClausesOf(*boolean)) copy->add(GroupCopy(*clause->getQuery()), true, clause->getOccur());
  return copy;
}

}  // namespace

}  // namespace indexmill
