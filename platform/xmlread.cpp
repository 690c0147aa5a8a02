// The parse of an untrusted XML file: libxml2 decodes every encoding iconv knows and
// checks well-formedness; this file only decides what it may do and what counts.
#include "platform/xmlread.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/safefile.h"
#include "platform/xmloutline.h"

namespace platform::xml {
namespace {

// No network, ever. HUGE lifts the parser's size limits: a UBL invoice carries its PDF
// as one text node that may pass 10 MB, and nesting is bounded by the file alone (the
// parser and our walks do not recurse). Its other effect, allowing large entity
// expansions, cannot arise: no entity can be declared (below). Errors are collected,
// never printed.
constexpr int kOptions =
    XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// libxml2 checks the attributes of an element for duplicates pair by pair: an element
// with thousands of them takes minutes. No document this system reads needs many.
constexpr size_t kMaxAttributesPerElement = 256;

// The line of the first start tag with more attributes than the bound (each counted by its
// '=' outside quoted values), or 0. Comments, CDATA sections, processing instructions and
// other markup are passed over; zero bytes are skipped, so UTF-16 markup counts the same.
size_t LineOfCrowdedElement(const std::string& bytes) {
  enum class State { kText, kOpen, kBang, kTag, kQuoted, kSkip, kComment, kCData, kPi };
  static const std::string comment = "--", cdata = "[CDATA[";
  State state = State::kText;
  std::string bang;
  char quote = 0, last = 0, beforeLast = 0;
  size_t line = 1, tagLine = 1, attributes = 0;
  for (const char c : bytes) {
    if (c == '\0') continue;
    if (c == '\n') ++line;
    switch (state) {
      case State::kText:
        if (c == '<') state = State::kOpen;
        break;
      case State::kOpen:
        if (c == '!') {
          state = State::kBang;
          bang.clear();
        } else if (c == '?') {
          state = State::kPi;
        } else if (c == '/') {
          state = State::kSkip;
        } else {
          state = c == '>' ? State::kText : State::kTag;
          attributes = 0;
          tagLine = line;
        }
        break;
      case State::kBang:
        bang += c;
        if (bang == comment)
          state = State::kComment;
        else if (bang == cdata)
          state = State::kCData;
        else if (comment.compare(0, bang.size(), bang) != 0 && cdata.compare(0, bang.size(), bang) != 0)
          state = c == '>' ? State::kText : State::kSkip;
        break;
      case State::kTag:
        if (c == '"' || c == '\'') {
          quote = c;
          state = State::kQuoted;
        } else if (c == '=') {
          if (++attributes > kMaxAttributesPerElement) return tagLine;
        } else if (c == '>') {
          state = State::kText;
        }
        break;
      case State::kQuoted:
        if (c == quote) state = State::kTag;
        break;
      case State::kSkip:
        if (c == '>') state = State::kText;
        break;
      case State::kComment:
        if (c == '>' && last == '-' && beforeLast == '-') state = State::kText;
        break;
      case State::kCData:
        if (c == '>' && last == ']' && beforeLast == ']') state = State::kText;
        break;
      case State::kPi:
        if (c == '>' && last == '?') state = State::kText;
        break;
    }
    beforeLast = last;
    last = c;
  }
  return 0;
}

ParseState& StateOf(void* parserContext) {
  return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(parserContext)->_private);
}

void Record(ParseState& state, int line, int column, const std::string& message) {
  if (!state.firstError.empty()) return;
  state.firstError = "line " + std::to_string(line);
  if (column > 0) state.firstError += ", column " + std::to_string(column);
  state.firstError += ": " + message;
  while (!state.firstError.empty() && (state.firstError.back() == '\n' || state.firstError.back() == ' '))
    state.firstError.pop_back();
}

// Every error of the parse arrives here; the first one is the reason reported.
void RecordError(void* parserContext, xmlErrorPtr error) {
  if (!error || error->level == XML_ERR_WARNING) return;
  // For the parser's errors the second number is the column.
  Record(StateOf(parserContext), error->line, error->int2, error->message ? error->message : "not well-formed");
}

// Errors libxml2 raises outside the parser context (encoding conversions, input) would go
// to standard error: while a parse runs on this thread they are the parse's errors.
void RecordOutsideError(void* state, xmlErrorPtr error) {
  if (!error || error->level == XML_ERR_WARNING) return;
  std::string message = error->message ? error->message : "not well-formed";
  Record(*static_cast<ParseState*>(state), error->line, 0, message);
}

void DropGenericError(void*, const char*, ...) {}

// Sets this thread's libxml2 error handlers for one parse and puts the previous ones back.
class RoutedErrors {
 public:
  explicit RoutedErrors(ParseState& state)
      : structured_(xmlStructuredError),
        structuredContext_(xmlStructuredErrorContext),
        generic_(xmlGenericError),
        genericContext_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(&state, RecordOutsideError);
    xmlSetGenericErrorFunc(nullptr, DropGenericError);
  }
  ~RoutedErrors() {
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
    xmlSetGenericErrorFunc(genericContext_, generic_);
  }
  RoutedErrors(const RoutedErrors&) = delete;
  RoutedErrors& operator=(const RoutedErrors&) = delete;

 private:
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
  xmlGenericErrorFunc generic_;
  void* genericContext_;
};

// A document type declaration is where entities, default attributes and external
// resources come from: the file is refused before its internal subset is read.
void RefuseDocumentType(void* parserContext, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(parserContext);
  ParseState& state = StateOf(ctxt);
  Record(state, xmlSAX2GetLineNumber(ctxt), xmlSAX2GetColumnNumber(ctxt),
         "a document type declaration is not accepted");
  state.refused = true;
  ctxt->wellFormed = 0;
  xmlStopParser(ctxt);
}

// The whole file in one buffer sized from the start: invoices carry their PDF inside and
// may be large.
bool ReadWholeFile(const char* path, std::string& bytes) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::canonical(path, ec);
  if (ec) return false;
  struct stat st {};
  const UniqueFd fd = safefile::OpenRegular(target.string(), O_RDONLY, 0644, &st);
  if (!fd) return false;
  bytes.resize(static_cast<size_t>(st.st_size) + 1);  // one more byte shows a file that grew
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  return true;
}

}  // namespace

void InitXmlLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

xmlDocPtr ReadXml(const std::string& bytes, std::string& error, const OutlineReading* outline) {
  InitXmlLibrary();
  error.clear();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    error = "file too large";
    return nullptr;
  }
  if (const size_t line = LineOfCrowdedElement(bytes)) {
    error = "line " + std::to_string(line) + ": an element with more than " + std::to_string(kMaxAttributesPerElement) +
            " attributes is not accepted";
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    error = "out of memory";
    return nullptr;
  }
  ParseState state;
  const RoutedErrors routed(state);
  ctxt->_private = &state;
  ctxt->sax->serror = RecordError;
  ctxt->sax->internalSubset = RefuseDocumentType;
  std::optional<OutlineReader> outlineReader;
  if (outline) {
    outlineReader.emplace(*outline->outline, *outline->rootChild);
    state.outline = &*outlineReader;
    outlineReader->Install(*ctxt->sax);
  }
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, kOptions);
  // Namespace errors (an undeclared prefix) leave a tree behind: they refuse it too.
  const bool wellFormed = doc && ctxt->wellFormed && ctxt->nsWellFormed && !state.refused;
  xmlFreeParserCtxt(ctxt);
  if (wellFormed) return doc;
  xmlFreeDoc(doc);
  error = state.firstError.empty() ? "not well-formed" : state.firstError;
  return nullptr;
}

xmlDocPtr ReadXmlFile(const char* path, std::string& error) {
  std::string bytes;
  if (!path || !ReadWholeFile(path, bytes)) {
    error = "not a readable file";
    return nullptr;
  }
  return ReadXml(bytes, error);
}

}  // namespace platform::xml
