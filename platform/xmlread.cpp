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

#include "platform/safefile.h"

namespace platform::xml {
namespace {

// No network, ever. HUGE lifts the parser's size limits: a UBL invoice carries its PDF
// as one text node that may pass 10 MB, and nesting is bounded by the file alone (the
// parser and our walks do not recurse). Its other effect, allowing large entity
// expansions, cannot arise: no entity can be declared (below). Errors are collected,
// never printed.
constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR |
                         XML_PARSE_NOWARNING;

// What one parse learns besides the tree.
struct ParseState {
  std::string firstError;
  bool refused = false;
};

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

// A document type declaration is where entities, default attributes and external
// resources come from: the file is refused before its internal subset is read.
void RefuseDocumentType(void* parserContext, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(parserContext);
  ParseState& state = StateOf(ctxt);
  Record(state, xmlSAX2GetLineNumber(ctxt), xmlSAX2GetColumnNumber(ctxt), "a document type declaration is not accepted");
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
  const UniqueFd fd = safefile::OpenRegular(target.string(), O_RDONLY);
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return false;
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

xmlDocPtr ReadXml(const std::string& bytes, std::string& error) {
  InitXmlLibrary();
  error.clear();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) {
    error = "file too large";
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    error = "out of memory";
    return nullptr;
  }
  ParseState state;
  ctxt->_private = &state;
  ctxt->sax->serror = RecordError;
  ctxt->sax->internalSubset = RefuseDocumentType;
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
