// The outline of a document: libxml2's own tree building, handed only the elements the
// outline's paths can select. Elements left out cost nothing but their parse.
#include "platform/xmloutline.h"

#include <libxml/SAX2.h>
#include <libxml/tree.h>

#include "platform/xmlread.h"

namespace platform::xml {
namespace {

// The "no step" value that Next returns when no step below has the name asked for.
constexpr size_t kNone = static_cast<size_t>(-1);

// Builds the name as written in the file, so that it compares with path steps: prefix "cbc" and
// local "ID" give "cbc:ID", and no prefix gives just "ID".
std::string QualifiedName(const xmlChar* prefix, const xmlChar* local) {
  std::string name;
  if (prefix) name = std::string(reinterpret_cast<const char*>(prefix)) + ":";
  return name + reinterpret_cast<const char*>(local);
}

// White space only: text the DOM leaves out of an element's children.
bool IsBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Step 0 stands for the document element, so each path's first name hangs below it. Paths that
// share a start share steps: "a/b" and "a/c" give 0→1 "a", 1→2 "b" and 1→3 "c". Because the loop
// runs while begin <= size, the name after the last slash is a step too, and each path's last step
// has no next steps; that is what marks it as selecting.
OutlineSteps::OutlineSteps(const std::vector<std::string>& paths) : steps(1) {
  for (const std::string& path : paths) {
    size_t at = 0;
    for (size_t begin = 0; begin <= path.size();) {
      const size_t slash = std::min(path.find('/', begin), path.size());
      const std::string name = path.substr(begin, slash - begin);
      size_t next = Next(at, name);
      if (next == kNone) {
        next = steps.size();
        steps.push_back(Step{name, {}});
        steps[at].next.push_back(next);
      }
      at = next;
      begin = slash + 1;
    }
  }
}

// This is a linear search over the steps below `from`.
size_t OutlineSteps::Next(size_t from, const std::string& name) const {
  for (const size_t next : steps[from].next)
    if (steps[next].name == name) return next;
  return kNone;
}

// The tree is built here once and shared, so OutlineReader does not build a tree of its own for
// each reading.
Outline Prepared(Outline outline) {
  outline.steps = std::make_shared<const OutlineSteps>(outline.paths);
  return outline;
}

// kept_ counts from zero for each reading, even when steps_ is shared.
OutlineReader::OutlineReader(const Outline& outline, const RootChildVisitor& rootChild)
    : outline_(outline),
      rootChild_(rootChild),
      steps_(outline.steps ? outline.steps : std::make_shared<const OutlineSteps>(outline.paths)),
      kept_(steps_->steps.size(), 0) {}

// White space the parser calls ignorable goes through Characters too, so it counts as text just as
// it would in the full tree.
void OutlineReader::Install(xmlSAXHandler& sax) {
  sax.startElementNs = StartElement;
  sax.endElementNs = EndElement;
  sax.characters = Characters;
  sax.ignorableWhitespace = Characters;
  sax.cdataBlock = CDataBlock;
  sax.comment = Comment;
  sax.processingInstruction = ProcessingInstruction;
}

// Whether a path through `step` still takes elements.
bool OutlineReader::WantsMore(size_t step) const {
  // For example, with maxPerPath 1 and paths "a/b" and "a/c", once one b and one c are kept, step
  // "a" wants nothing more and later "a" elements are dropped whole.
  const OutlineSteps::Step& s = steps_->steps[step];
  if (s.next.empty()) return kept_[step] < outline_.maxPerPath;
  for (const size_t next : s.next)
    if (WantsMore(next)) return true;
  return false;
}

void OutlineReader::Report(const std::string& name, const std::string& text) {
  if (rootChild_) rootChild_(name, text);
}

// Text that is only white space is not reported, but CDATA is reported even when it is blank.
void OutlineReader::FlushPending() {
  if (pending_ == Pending::kCData) Report("#cdata-section", pendingText_);
  if (pending_ == Pending::kText && !IsBlank(pendingText_)) Report("#text", pendingText_);
  pending_ = Pending::kNone;
  pendingText_.clear();
}

// Text directly in the document element: adjacent pieces of one kind are one node.
void OutlineReader::RootText(Pending kind, const xmlChar* text, int length) {
  // A change of kind ends the previous node; pending_ is tracked even without a visitor, and only
  // the text is skipped.
  if (pending_ != kind) FlushPending();
  pending_ = kind;
  if (rootChild_) pendingText_.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
}

// The parser context's _private holds the reading's ParseState, whose outline member is this
// reader.
OutlineReader& OutlineReader::Of(void* parserContext) {
  return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(parserContext)->_private)->outline;
}

void OutlineReader::StartElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                                 int namespaces, const xmlChar** declared, int attributes, int defaulted,
                                 const xmlChar** values) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  OutlineReader& r = Of(ctx);
  const xmlNodePtr parent = ctxt->node;
  // The document element is always built. If libxml2 made no node for it, it counts as dropped, so
  // that its end is not taken for a kept element.
  if (r.open_.empty() && r.dropped_ == 0) {
    xmlSAX2StartElementNs(ctx, local, prefix, uri, namespaces, declared, attributes, defaulted, values);
    if (ctxt->node != parent)
      r.open_.push_back(Open{0, Kind::kRoot});
    else
      ++r.dropped_;
    return;
  }
  const std::string name = QualifiedName(prefix, local);
  // Depth 1 means the element is a child of the document element. Pending root text ends here, and
  // this child's name and text start.
  if (r.Depth() == 1) {
    r.FlushPending();
    r.childName_ = name;
    r.childText_.clear();
  }
  const Open top = r.open_.back();
  // Inside a dropped or selected element no step can match, so a selected element's descendant
  // elements are left out while their text still reaches it.
  const size_t step = (r.dropped_ > 0 || top.kind == Kind::kSelected) ? kNone : r.steps_->Next(top.step, name);
  if (step == kNone || !r.WantsMore(step)) {
    ++r.dropped_;
    return;
  }
  const bool selected = r.steps_->steps[step].next.empty();
  // Elements on the way are only walked through: their attributes are never read.
  if (selected)
    xmlSAX2StartElementNs(ctx, local, prefix, uri, namespaces, declared, attributes, defaulted, values);
  else
    xmlSAX2StartElementNs(ctx, local, prefix, uri, namespaces, declared, 0, 0, nullptr);
  // If the node pointer did not change, libxml2 built no node, so the element is treated as
  // dropped.
  if (ctxt->node == parent) {
    ++r.dropped_;
    return;
  }
  // It counts at its start, so siblings met later are refused once the limit is reached.
  if (selected) ++r.kept_[step];
  r.open_.push_back(Open{step, selected ? Kind::kSelected : Kind::kWay});
}

void OutlineReader::EndElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  OutlineReader& r = Of(ctx);
  // libxml2 never saw the start of a dropped element, so it must not see the end either.
  if (r.dropped_ > 0) {
    --r.dropped_;
  } else {
    const Open top = r.open_.back();
    r.open_.pop_back();
    const xmlNodePtr node = ctxt->node;
    xmlSAX2EndElementNs(ctx, local, prefix, uri);
    if (top.kind == Kind::kRoot) {
      r.FlushPending();
      return;
    }
    // A way that led to nothing goes again. Ways hold no text, so the parent's last child
    // is then an element or none, and libxml2's joining of adjacent text is not disturbed.
    if (top.kind == Kind::kWay && node && !node->children) {
      xmlUnlinkNode(node);
      xmlFreeNode(node);
    }
  }
  // This runs after the pop or decrement, so depth 1 here means a child of the document element
  // has just closed, whether kept or dropped.
  if (r.Depth() == 1) r.Report(r.childName_, r.childText_);
}

void OutlineReader::Characters(void* ctx, const xmlChar* text, int length) {
  OutlineReader& r = Of(ctx);
  const size_t depth = r.Depth();
  // Text outside the document element is ignored.
  if (depth <= 1) {
    if (depth == 1) r.RootText(Pending::kText, text, length);
    return;
  }
  if (r.rootChild_) r.childText_.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  // Dropped descendants never move the parser's current node, so their text joins the selected
  // element that encloses them.
  if (!r.open_.empty() && r.open_.back().kind == Kind::kSelected) xmlSAX2Characters(ctx, text, length);
}

void OutlineReader::CDataBlock(void* ctx, const xmlChar* text, int length) {
  OutlineReader& r = Of(ctx);
  const size_t depth = r.Depth();
  if (depth <= 1) {
    if (depth == 1) r.RootText(Pending::kCData, text, length);
    return;
  }
  if (r.rootChild_) r.childText_.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  if (!r.open_.empty() && r.open_.back().kind == Kind::kSelected) xmlSAX2CDataBlock(ctx, text, length);
}

// Comments and processing instructions hold no text the DOM reports; directly in the
// document element they are children all the same.
void OutlineReader::Comment(void* ctx, const xmlChar*) {
  OutlineReader& r = Of(ctx);
  // Only children of the document element are reported.
  if (r.Depth() != 1) return;
  r.FlushPending();
  r.Report("#comment", std::string());
}

void OutlineReader::ProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar*) {
  OutlineReader& r = Of(ctx);
  if (r.Depth() != 1) return;
  r.FlushPending();
  r.Report(reinterpret_cast<const char*>(target), std::string());
}

}  // namespace platform::xml
