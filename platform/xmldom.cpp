// The XML DOM over libxml2. Reading is in xmlread.cpp; this file maps the DOM calls onto
// the tree and selects by slash paths of literal names.
#include "platform/xmldom.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/safefile.h"
#include "platform/xmlread.h"

namespace platform::xml {
namespace {

xmlNodePtr Native(void* impl) { return static_cast<xmlNodePtr>(impl); }
const char* Chars(const xmlChar* s) { return reinterpret_cast<const char*>(s); }
const xmlChar* XmlChars(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

bool IsBlank(const xmlChar* s) {
  for (; s && *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

// Element content made only of white space is formatting, not data, as MSXML treats it
// by default.
bool IsFormatting(const xmlNode* n) { return n->type == XML_TEXT_NODE && IsBlank(n->content); }

bool IsTextual(const xmlNode* n) { return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE; }

// Whether a name as written in the file ("prefix:local" or "local") is `wanted`.
bool IsNamed(const xmlNs* ns, const xmlChar* local, std::string_view wanted) {
  if (ns && ns->prefix) {
    const std::string_view prefix(Chars(ns->prefix));
    if (wanted.size() <= prefix.size() || wanted.compare(0, prefix.size(), prefix) != 0 || wanted[prefix.size()] != ':')
      return false;
    wanted.remove_prefix(prefix.size() + 1);
  }
  return wanted == Chars(local);
}

// A slash path split into its steps; none when a step is not an XML name, so that "",
// "a//b", "..", "*" or "a[1]" select nothing.
struct SlashPath {
  bool absolute = false;
  std::vector<std::string_view> steps;
};

// A plain ASCII name ("cbc:ID"): letters, digits, '.', '-' and '_', at most one colon
// between two parts, none starting with a digit, '.' or '-'. Anything else is left to
// libxml2's own test.
bool IsPlainQName(std::string_view step) {
  bool partStart = true;
  bool colonSeen = false;
  for (const char c : step) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool other = (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (c == ':' && !partStart && !colonSeen) {
      colonSeen = partStart = true;
    } else if (letter || (other && !partStart)) {
      partStart = false;
    } else {
      return false;
    }
  }
  return !partStart;
}

bool IsQName(std::string_view step) {
  return IsPlainQName(step) || xmlValidateQName(XmlChars(std::string(step).c_str()), 0) == 0;
}

bool Split(const char* path, SlashPath& out) {
  if (!path) return false;
  std::string_view rest(path);
  if (!rest.empty() && rest.front() == '/') {
    out.absolute = true;
    rest.remove_prefix(1);
  }
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view step = rest.substr(0, slash);
    if (step.empty() || !IsQName(step)) return false;
    out.steps.push_back(step);
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// The elements below `parent` that match the steps from `step` on, in document order:
// each child in order, and below it before its next sibling. Recursion is as deep as
// the path, not as the document. With `first`, stops at the first match.
bool Collect(const xmlNode* parent, const std::string_view* step, const std::string_view* end, bool first,
             std::vector<xmlNodePtr>& out) {
  for (xmlNodePtr c = parent->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE || !IsNamed(c->ns, c->name, *step)) continue;
    if (step + 1 == end) {
      out.push_back(c);
      if (first) return true;
    } else if (Collect(c, step + 1, end, first, out)) {
      return true;
    }
  }
  return false;
}

std::vector<xmlNodePtr> Select(const xmlNode* context, const char* path, bool first) {
  std::vector<xmlNodePtr> out;
  SlashPath split;
  if (!context || !Split(path, split)) return out;
  // An absolute path starts at the document node, whose only element is the root.
  const xmlNode* from = split.absolute ? reinterpret_cast<const xmlNode*>(context->doc) : context;
  if (from) Collect(from, split.steps.data(), split.steps.data() + split.steps.size(), first, out);
  return out;
}

}  // namespace

CString Node::Name() const {
  const xmlNodePtr n = Native(impl_);
  if (!n) return CString();
  switch (n->type) {
    case XML_ELEMENT_NODE:
      if (n->ns && n->ns->prefix) return CString(std::string(Chars(n->ns->prefix)) + ":" + Chars(n->name));
      return Chars(n->name);
    case XML_TEXT_NODE: return "#text";
    case XML_CDATA_SECTION_NODE: return "#cdata-section";
    case XML_COMMENT_NODE: return "#comment";
    case XML_DOCUMENT_NODE: return "#document";
    case XML_PI_NODE: return Chars(n->name);
    default: return CString();
  }
}

CString Node::TypeName() const {
  const xmlNodePtr n = Native(impl_);
  if (!n) return CString();
  switch (n->type) {
    case XML_ELEMENT_NODE: return "element";
    case XML_TEXT_NODE: return "text";
    case XML_CDATA_SECTION_NODE: return "cdatasection";
    case XML_COMMENT_NODE: return "comment";
    case XML_PI_NODE: return "processinginstruction";
    case XML_DOCUMENT_NODE: return "document";
    default: return CString();
  }
}

bool Node::IsElement() const { return impl_ && Native(impl_)->type == XML_ELEMENT_NODE; }

CString Node::Text() const {
  const xmlNodePtr root = Native(impl_);
  if (!root) return CString();
  std::string out;
  if (IsTextual(root)) {
    if (root->content) out = Chars(root->content);
  } else if (root->type == XML_ELEMENT_NODE || root->type == XML_DOCUMENT_NODE) {
    // Iterative walk: documents may nest deeply.
    for (xmlNodePtr n = root->children; n;) {
      if (IsTextual(n) && n->content) out += Chars(n->content);
      if (n->children && n->type == XML_ELEMENT_NODE) {
        n = n->children;
        continue;
      }
      while (n != root && !n->next) n = n->parent;
      if (n == root) break;
      n = n->next;
    }
  }
  CString text(std::move(out));
  text.Trim();
  return text;
}

std::vector<Node> Node::Children() const {
  std::vector<Node> out;
  if (!impl_) return out;
  for (xmlNodePtr c = Native(impl_)->children; c; c = c->next)
    if (!IsFormatting(c)) out.push_back(Node(c));
  return out;
}

Node Node::FirstChild() const {
  if (!impl_) return Node();
  for (xmlNodePtr c = Native(impl_)->children; c; c = c->next)
    if (!IsFormatting(c)) return Node(c);
  return Node();
}

Node Node::Parent() const { return impl_ ? Node(Native(impl_)->parent) : Node(); }

namespace {

// The attribute written with that name, prefix included; namespace declarations count
// as the attributes they are written as ("xmlns", "xmlns:cbc").
bool FindAttribute(const xmlNode* n, const char* name, std::string* value) {
  if (!n || n->type != XML_ELEMENT_NODE || !name) return false;
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (!IsNamed(a->ns, a->name, name)) continue;
    if (value)
      for (const xmlNode* t = a->children; t; t = t->next)
        if (t->content) *value += Chars(t->content);
    return true;
  }
  if (std::strncmp(name, "xmlns", 5) != 0 || (name[5] != '\0' && name[5] != ':')) return false;
  const char* prefix = name[5] ? name + 6 : nullptr;
  for (const xmlNs* ns = n->nsDef; ns; ns = ns->next) {
    const bool same = prefix ? (ns->prefix && std::strcmp(prefix, Chars(ns->prefix)) == 0) : !ns->prefix;
    if (!same) continue;
    if (value && ns->href) *value = Chars(ns->href);
    return true;
  }
  return false;
}

}  // namespace

bool Node::HasAttribute(const char* name) const { return FindAttribute(Native(impl_), name, nullptr); }

CString Node::Attribute(const char* name) const {
  std::string value;
  FindAttribute(Native(impl_), name, &value);
  return CString(std::move(value));
}

Node Node::SelectSingleNode(const char* path) const {
  const auto found = Select(Native(impl_), path, /*first=*/true);
  return found.empty() ? Node() : Node(found.front());
}

std::vector<Node> Node::SelectNodes(const char* path) const {
  const auto found = Select(Native(impl_), path, /*first=*/false);
  std::vector<Node> out;
  out.reserve(found.size());
  for (const xmlNodePtr n : found) out.push_back(Node(n));
  return out;
}

Node Node::AppendChild(const Node& child) {
  const xmlNodePtr parent = Native(impl_);
  const xmlNodePtr c = Native(child.impl_);
  if (!parent || !c || c->type != XML_ELEMENT_NODE) return Node();
  if (c->doc == parent->doc) {
    xmlUnlinkNode(c);
    return Node(xmlAddChild(parent, c));
  }
  // A node of another document: copy it in and let the caller's handle follow the copy,
  // as an appended MSXML node stays the same node.
  const xmlNodePtr copy = xmlDocCopyNode(c, parent->doc, 1);
  if (!copy) return Node();
  if (!xmlAddChild(parent, copy)) {
    xmlFreeNode(copy);
    return Node();
  }
  child.impl_ = copy;
  return Node(copy);
}

void Node::SetText(const char* text) {
  const xmlNodePtr n = Native(impl_);
  if (!n) return;
  if (n->type == XML_ELEMENT_NODE) {
    // Raw text: xmlNodeSetContent would read "&..." as entity references.
    xmlNodeSetContent(n, nullptr);
    if (text && *text) xmlNodeAddContent(n, XmlChars(text));
  } else if (IsTextual(n) || n->type == XML_COMMENT_NODE) {
    xmlNodeSetContent(n, XmlChars(text ? text : ""));
  }
}

void Node::SetAttribute(const char* name, const char* value) {
  const xmlNodePtr n = Native(impl_);
  if (n && n->type == XML_ELEMENT_NODE && name) xmlSetProp(n, XmlChars(name), XmlChars(value ? value : ""));
}

struct Document::Impl {
  Impl() { Reset(); }
  ~Impl() { Release(); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // An empty document, ready for CreateElement and AppendChild.
  void Reset() { Adopt(xmlNewDoc(XmlChars("1.0"))); }
  void Adopt(xmlDocPtr fresh) {
    Release();
    doc = fresh;
  }
  void Release() {
    // Created elements never appended belong to no tree: free them with the document.
    for (xmlNodePtr n : created)
      if (!n->parent) xmlFreeNode(n);
    created.clear();
    xmlFreeDoc(doc);
    doc = nullptr;
  }

  xmlDocPtr doc = nullptr;
  std::vector<xmlNodePtr> created;
};

Document::Document() {
  InitXmlLibrary();
  impl_ = std::make_unique<Impl>();
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

bool Document::Load(const char* path) {
  std::string error;
  return Take(ReadXmlFile(path, error), error);
}

bool Document::LoadXml(const std::string& text) {
  std::string error;
  return Take(ReadXml(text, error), error);
}

bool Document::LoadXml(const std::string& text, const Outline& outline) {
  return LoadXml(text, outline, outline.rootChild);
}

bool Document::LoadXml(const std::string& text, const Outline& outline, const RootChildVisitor& rootChild) {
  std::string error;
  const OutlineReading reading{&outline, &rootChild};
  return Take(ReadXml(text, error, &reading), error);
}

bool Document::Take(_xmlDoc* parsed, const std::string& error) {
  if (!parsed) {
    impl_->Reset();
    error_ = error;
    return false;
  }
  impl_->Adopt(parsed);
  error_.Empty();
  return true;
}

Node Document::DocumentElement() const { return Node(impl_->doc ? xmlDocGetRootElement(impl_->doc) : nullptr); }

Node Document::Root() const { return Node(reinterpret_cast<xmlNodePtr>(impl_->doc)); }

Node Document::CreateElement(const char* name) {
  if (!impl_->doc || !name) return Node();
  // Free-standing until appended; a prefixed name stays a literal name.
  const xmlNodePtr n = xmlNewDocNode(impl_->doc, nullptr, XmlChars(name), nullptr);
  if (n) impl_->created.push_back(n);
  return Node(n);
}

Node Document::AppendChild(const Node& child) { return Root().AppendChild(child); }

std::string Document::ToString(bool withDeclaration, bool indented) const {
  if (!impl_->doc) return std::string();
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return std::string();
  // Start and end tags even for an empty element, as the configuration file has always had.
  int options = XML_SAVE_NO_EMPTY | (indented ? XML_SAVE_FORMAT : 0);
  if (!withDeclaration) options |= XML_SAVE_NO_DECL;
  if (xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", options)) {
    if (withDeclaration) {
      xmlSaveDoc(save, impl_->doc);
    } else {
      // Node by node: a whole document would end with a line break.
      for (xmlNodePtr n = impl_->doc->children; n; n = n->next) xmlSaveTree(save, n);
    }
    xmlSaveClose(save);
  }
  std::string text(Chars(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer)));
  xmlBufferFree(buffer);
  return text;
}

bool Document::Save(const char* path, bool withDeclaration, bool indented) const {
  return path && safefile::WriteWhole(path, ToString(withDeclaration, indented));
}

}  // namespace platform::xml
