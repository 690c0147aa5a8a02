// The XML DOM over libxml2. Reading is in xmlread.cpp; this file maps the DOM calls onto
// the tree and turns slash paths into XPath 1.0.
#include "platform/xmldom.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>

#include <cstring>
#include <filesystem>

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
bool IsNamed(const xmlNs* ns, const xmlChar* local, const char* wanted) {
  if (ns && ns->prefix) {
    const size_t prefixLength = std::strlen(Chars(ns->prefix));
    if (std::strncmp(wanted, Chars(ns->prefix), prefixLength) != 0 || wanted[prefixLength] != ':') return false;
    wanted += prefixLength + 1;
  }
  return std::strcmp(wanted, Chars(local)) == 0;
}

// The slash path as XPath 1.0 that compares names as written, prefix included, whatever
// namespace they are bound to: each step "a:b" becomes *[name()='a:b']. Empty when a
// step is not an XML name, so that nothing else can be expressed.
std::string LiteralXPath(const char* path) {
  std::string_view rest(path);
  std::string xpath;
  if (!rest.empty() && rest.front() == '/') {
    xpath = "/";
    rest.remove_prefix(1);
  }
  for (bool first = true;; first = false) {
    const size_t slash = rest.find('/');
    const std::string step(rest.substr(0, slash));
    if (step.empty() || xmlValidateQName(XmlChars(step.c_str()), 0) != 0) return std::string();
    if (!first) xpath += '/';
    xpath += "*[name()='" + step + "']";
    if (slash == std::string_view::npos) return xpath;
    rest.remove_prefix(slash + 1);
  }
}

void IgnoreXPathError(void*, xmlErrorPtr) {}

// The matches of a slash path, in document order; the caller frees the result.
xmlXPathObjectPtr Evaluate(xmlNodePtr context, const char* path, bool firstOnly) {
  if (!context || !context->doc || !path) return nullptr;
  std::string xpath = LiteralXPath(path);
  if (xpath.empty()) return nullptr;
  if (firstOnly) xpath = "(" + xpath + ")[1]";
  // One XPath context per document, kept in the document's spare pointer: making one
  // registers every XPath function again.
  xmlDocPtr doc = context->doc;
  auto* xpathContext = static_cast<xmlXPathContextPtr>(doc->_private);
  if (!xpathContext) {
    xpathContext = xmlXPathNewContext(doc);
    if (!xpathContext) return nullptr;
    xpathContext->error = IgnoreXPathError;
    doc->_private = xpathContext;
  }
  xpathContext->node = context;
  return xmlXPathEvalExpression(XmlChars(xpath.c_str()), xpathContext);
}

void FreeDocument(xmlDocPtr doc) {
  if (!doc) return;
  xmlXPathFreeContext(static_cast<xmlXPathContextPtr>(doc->_private));
  doc->_private = nullptr;
  xmlFreeDoc(doc);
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
  xmlXPathObjectPtr result = Evaluate(Native(impl_), path, /*firstOnly=*/true);
  Node found;
  if (result && result->nodesetval && result->nodesetval->nodeNr > 0) found = Node(result->nodesetval->nodeTab[0]);
  xmlXPathFreeObject(result);
  return found;
}

std::vector<Node> Node::SelectNodes(const char* path) const {
  std::vector<Node> out;
  xmlXPathObjectPtr result = Evaluate(Native(impl_), path, /*firstOnly=*/false);
  if (result && result->nodesetval) {
    out.reserve(static_cast<size_t>(result->nodesetval->nodeNr));
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) out.push_back(Node(result->nodesetval->nodeTab[i]));
  }
  xmlXPathFreeObject(result);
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
    FreeDocument(doc);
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
  // Only a regular file is a document: a directory or a pipe would make the parser wait
  // forever or read nonsense. A link to a regular file is read as that file.
  std::error_code ec;
  const std::filesystem::path target = path ? std::filesystem::canonical(path, ec) : std::filesystem::path();
  std::string bytes;
  if (!path || ec || !safefile::ReadWhole(target.string(), bytes)) {
    impl_->Reset();
    error_ = "not a readable file";
    return false;
  }
  return Parse(bytes);
}

bool Document::LoadXml(const std::string& text) { return Parse(text); }

bool Document::Parse(const std::string& bytes) {
  std::string error;
  xmlDocPtr doc = ReadXml(bytes, error);
  if (!doc) {
    impl_->Reset();
    error_ = error;
    return false;
  }
  impl_->Adopt(doc);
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
