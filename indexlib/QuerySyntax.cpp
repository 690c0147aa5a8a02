// The engine's own lexer reads the tokens; their order is checked here against the grammar
// its parser follows (query, clause, term), with the checks its parser makes on the way
// (escapes, leading wildcards, fuzzy similarities), so that a text reaches that parser only
// when it parses.
#include "indexlib/QuerySyntax.h"

#include "indexlib/Engine.h"
#include "indexlib/QueryLimits.h"

#include <CLucene/queryParser/QueryToken.h>

#include <cwchar>
#include <cwctype>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace indexmill {

namespace {

using lucene::queryParser::QueryParser;
using lucene::queryParser::QueryToken;
using Kind = lucene::queryParser::QueryParserConstants::Types;

struct Token {
  int kind;
  std::wstring image;
};

// An error number of our own, which the engine's parser passes on unchanged.
constexpr int kTokensRead = 0x7e51;

// The engine's parser with every query factory idle: the first factory call comes from
// the quoted word put before the text, with nothing of the text consumed, and reads the
// text's tokens on to its end; then the parse is broken off, holding nothing.
class TokenReader : public QueryParser {
 public:
  explicit TokenReader(Analyzer* analyzer) : QueryParser(kFieldContent, analyzer) {}

  std::vector<Token> tokens;
  std::wstring lexerError;  // the lexer's message when the text holds no token it knows

 protected:
  Query* getFieldQuery(const TCHAR*, TCHAR* queryText, const int32_t) override {
    // The parser frees the text after the call; a call that throws frees it itself.
    _CLDELETE_LCARRAY(queryText);
    try {
      for (QueryToken* t = token; t->kind != Kind::_EOF;) {
        if (!t->next) t->next = token_source->getNextToken();
        t = t->next;
        tokens.push_back({t->kind, t->image ? t->image : L""});
      }
    } catch (CLuceneError& e) {
      lexerError = e.twhat() ? e.twhat() : L"";
      if (lexerError.empty()) lexerError = L"a character no token begins with";
    }
    throw CLuceneError(kTokensRead, "tokens read", false);
  }
  Query* getFieldQuery(const TCHAR*, TCHAR*) override { return nullptr; }
  Query* getRangeQuery(const TCHAR*, TCHAR*, TCHAR*, const bool) override { return nullptr; }
  Query* getWildcardQuery(const TCHAR*, TCHAR*) override { return nullptr; }
  Query* getPrefixQuery(const TCHAR*, TCHAR*) override { return nullptr; }
  Query* getFuzzyQuery(const TCHAR*, TCHAR*, const float_t) override { return nullptr; }
};

// What the parser's escape removal makes of an image; false where it throws (a "\u" without
// four hexadecimal digits, an escape at the end).
bool Unescaped(const std::wstring& image, std::wstring& out) {
  out.clear();
  bool escaped = false;
  int hexDigits = 0;
  wchar_t code = 0;
  for (const wchar_t c : image) {
    if (hexDigits > 0) {
      if (!std::iswxdigit(static_cast<wint_t>(c)) || c > 0x7f) return false;
      code = static_cast<wchar_t>(code * 16 + (c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10));
      if (--hexDigits == 0) out += code;
    } else if (escaped) {
      if (c == L'u') {
        hexDigits = 4;
        code = 0;
      } else {
        out += c;
      }
      escaped = false;
    } else if (c == L'\\') {
      escaped = true;
    } else {
      out += c;
    }
  }
  return hexDigits == 0 && !escaped;
}

class Grammar {
 public:
  explicit Grammar(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // Empty when the tokens make a query followed by the end of the text.
  std::wstring Refusal() {
    ParseQuery(kFieldContent);
    if (failure_.empty() && Peek() != Kind::_EOF) Fail(L"unexpected");
    return failure_;
  }

 private:
  int Peek(size_t ahead = 0) const {
    const size_t at = next_ + ahead;
    return at < tokens_.size() ? tokens_[at].kind : Kind::_EOF;
  }
  bool PeekIs(std::initializer_list<int> kinds) const {
    for (const int kind : kinds)
      if (Peek() == kind) return true;
    return false;
  }
  const std::wstring& Take() {
    static const std::wstring none;
    return next_ < tokens_.size() ? tokens_[next_++].image : none;
  }
  bool Expect(int kind) {
    if (!failure_.empty()) return false;
    if (Peek() != kind) return Fail(L"unexpected");
    Take();
    return true;
  }
  bool Fail(const wchar_t* what) {
    if (!failure_.empty()) return false;
    const bool atEnd = next_ >= tokens_.size() || tokens_[next_].kind == Kind::_EOF;
    failure_ =
        atEnd ? std::wstring(what) + L" end of the text" : std::wstring(what) + L" '" + tokens_[next_].image + L"'";
    return false;
  }
  bool FailWith(std::wstring what) {
    if (failure_.empty()) failure_ = std::move(what);
    return false;
  }

  bool AtTermStart() const {
    return PeekIs({Kind::STAR, Kind::QUOTED, Kind::TERM, Kind::PREFIXTERM, Kind::WILDTERM, Kind::RANGEIN_START,
                   Kind::RANGEEX_START, Kind::NUMBER});
  }

  // Query ::= Modifiers Clause ( Conjunction Modifiers Clause )*
  void ParseQuery(const std::wstring& field) {
    Modifiers();
    Clause(field);
    while (failure_.empty() &&
           (AtTermStart() || PeekIs({Kind::AND, Kind::OR, Kind::NOT, Kind::PLUS, Kind::MINUS, Kind::LPAREN}))) {
      if (PeekIs({Kind::AND, Kind::OR})) Take();
      Modifiers();
      Clause(field);
    }
  }
  void Modifiers() {
    if (PeekIs({Kind::NOT, Kind::PLUS, Kind::MINUS})) Take();
  }

  // Clause ::= [ (TERM | STAR) ":" ] ( Term | "(" Query ")" [ "^" NUMBER ] )
  void Clause(std::wstring field) {
    if (!failure_.empty()) return;
    if ((Peek() == Kind::TERM || Peek() == Kind::STAR) && Peek(1) == Kind::COLON) {
      const bool star = Peek() == Kind::STAR;
      std::wstring name;
      if (!Unescaped(Take(), name)) {
        FailWith(L"a bad escape in a field name");
        return;
      }
      Take();
      field = star ? L"*" : name;
    }
    if (AtTermStart()) {
      Term(field);
    } else if (Peek() == Kind::LPAREN) {
      Take();
      ParseQuery(field);
      if (!Expect(Kind::RPAREN)) return;
      if (Peek() == Kind::CARAT) {
        Take();
        Expect(Kind::NUMBER);
      }
    } else {
      Fail(L"unexpected");
    }
  }

  void Boost() {
    if (Peek() != Kind::CARAT) return;
    Take();
    Expect(Kind::NUMBER);
  }

  // Term ::= Range | Phrase | Word, each with its similarity and boost.
  void Term(const std::wstring& field) {
    const int kind = Peek();
    if (kind == Kind::RANGEIN_START || kind == Kind::RANGEEX_START)
      Range(kind == Kind::RANGEIN_START);
    else if (kind == Kind::QUOTED)
      Phrase();
    else
      Word(field);
  }

  // Range ::= "[" Bound [ "TO" ] Bound "]" [ "^" NUMBER ], or the same in braces.
  void Range(bool inclusive) {
    Take();
    for (int bound = 0; bound < 2 && failure_.empty(); ++bound) {
      if (!RangeBound(inclusive)) return;
      if (bound == 0 && Peek() == (inclusive ? Kind::RANGEIN_TO : Kind::RANGEEX_TO)) Take();
    }
    Expect(inclusive ? Kind::RANGEIN_END : Kind::RANGEEX_END);
    Boost();
  }
  bool RangeBound(bool inclusive) {
    const int goop = inclusive ? Kind::RANGEIN_GOOP : Kind::RANGEEX_GOOP;
    const int quoted = inclusive ? Kind::RANGEIN_QUOTED : Kind::RANGEEX_QUOTED;
    if (Peek() != goop && Peek() != quoted) return Fail(L"unexpected");
    const bool isQuoted = Peek() == quoted;
    std::wstring image = Take();
    if (isQuoted) image = image.substr(1, inclusive ? image.size() - 2 : std::wstring::npos);
    std::wstring text;
    if (!Unescaped(image, text)) FailWith(L"a bad escape in a range");
    return true;
  }

  // Phrase ::= QUOTED [ FUZZY_SLOP ] [ "^" NUMBER ]
  void Phrase() {
    const std::wstring image = Take();
    if (Peek() == Kind::FUZZY_SLOP) Take();
    Boost();
    std::wstring text;
    if (failure_.empty() && !Unescaped(image.substr(1, image.size() - 2), text)) FailWith(L"a bad escape in a phrase");
  }

  // Word ::= (STAR | TERM | PREFIXTERM | WILDTERM | NUMBER) with a similarity and a boost in
  // either order.
  void Word(const std::wstring& field) {
    const int kind = Peek();
    std::wstring image = Take();
    std::wstring slop;
    if (Peek() == Kind::FUZZY_SLOP) slop = Take();
    if (Peek() == Kind::CARAT) {
      Boost();
      if (Peek() == Kind::FUZZY_SLOP) slop = Take();
    }
    if (!failure_.empty()) return;
    if (kind == Kind::STAR || kind == Kind::WILDTERM)
      CheckWildcard(field, image);
    else if (kind == Kind::PREFIXTERM)
      CheckPrefix(image);
    else if (!slop.empty())
      CheckFuzzy(image, slop);
    else
      CheckEscapes(image);
  }
  void CheckEscapes(const std::wstring& image) {
    std::wstring text;
    if (!Unescaped(image, text)) FailWith(L"a bad escape in '" + image + L"'");
  }
  void CheckWildcard(const std::wstring& field, const std::wstring& image) {
    std::wstring text;
    if (!Unescaped(image, text))
      FailWith(L"a bad escape in '" + image + L"'");
    else if (field == L"*" && text == L"*")
      return;
    else if (!text.empty() && (text[0] == L'*' || text[0] == L'?'))
      FailWith(L"'*' or '?' not allowed as first character in a wildcard");
  }
  void CheckPrefix(std::wstring image) {
    image.pop_back();
    std::wstring text;
    if (!Unescaped(image, text))
      FailWith(L"a bad escape in '" + image + L"'");
    else if (!text.empty() && text[0] == L'*')
      FailWith(L"'*' not allowed as first character in a prefix");
  }
  // The engine refuses a similarity outside [0, 1).
  void CheckFuzzy(const std::wstring& image, const std::wstring& slop) {
    const double similarity = slop.size() > 1 ? std::wcstod(slop.c_str() + 1, nullptr) : 0.5;
    if (similarity < 0 || similarity >= 1)
      FailWith(L"a similarity of a fuzzy word must be below 1");
    else
      CheckEscapes(image);
  }

  std::vector<Token> tokens_;
  size_t next_ = 0;
  std::wstring failure_;
};

// The quoted word and the OR after it end the parser's look-ahead before the text.
constexpr const wchar_t kLead[] = L"\"x\" OR ";
// The engine's lexer reads the lead and the longest text allowed in its first buffer fill.
static_assert(std::size(kLead) - 1 + kMaxQueryLength <= kEngineLexerBuffer);

}  // namespace

std::wstring AsParsed(const std::wstring& text) { return std::wstring(std::wcslen(kLead), L' ') + text; }

std::string QuerySyntaxRefusal(const std::wstring& text) {
  const auto analyzer = NewWriterAnalyzer();
  TokenReader reader(analyzer.get());
  const std::wstring lead = kLead;
  try {
    std::unique_ptr<Query> query(reader.parse((lead + text).c_str()));
  } catch (CLuceneError& e) {
    if (e.number() != kTokensRead) return "Cannot parse '" + ToAnsi(text.c_str()) + "'";
  }
  std::wstring why = reader.lexerError;
  if (why.empty()) {
    std::vector<Token> tokens = std::move(reader.tokens);
    if (!tokens.empty()) tokens.erase(tokens.begin());  // the OR
    why = Grammar(std::move(tokens)).Refusal();
  }
  if (why.empty()) return {};
  return "Cannot parse '" + ToAnsi(text.c_str()) + "': " + ToAnsi(why.c_str());
}

}  // namespace indexmill
