// The XML DOM over pugixml. pugixml never reads a DTD or an external entity and
// expands only the five predefined entities, which is what untrusted input needs.
#include "platform/xmldom.h"

#include <pugixml.hpp>

#include <filesystem>
#include <sstream>

namespace platform::xml {
namespace {

pugi::xml_node ToPugi(void* impl) { return pugi::xml_node(static_cast<pugi::xml_node_struct*>(impl)); }

bool IsBlank(const char* s) {
  for (; *s; ++s)
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  return true;
}

// Element content made only of white space is formatting, not data, as MSXML
// treats it by default.
bool IsFormatting(const pugi::xml_node& n) { return n.type() == pugi::node_pcdata && IsBlank(n.value()); }

constexpr unsigned kParseOptions = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_doctype;

}  // namespace

CString Node::Name() const {
  const auto n = ToPugi(impl_);
  switch (n.type()) {
    case pugi::node_element: return n.name();
    case pugi::node_pcdata: return "#text";
    case pugi::node_cdata: return "#cdata-section";
    case pugi::node_comment: return "#comment";
    case pugi::node_document: return "#document";
    case pugi::node_pi:
    case pugi::node_declaration: return n.name();
    default: return CString();
  }
}

CString Node::TypeName() const {
  switch (ToPugi(impl_).type()) {
    case pugi::node_element: return "element";
    case pugi::node_pcdata: return "text";
    case pugi::node_cdata: return "cdatasection";
    case pugi::node_comment: return "comment";
    case pugi::node_pi:
    case pugi::node_declaration: return "processinginstruction";
    case pugi::node_document: return "document";
    default: return CString();
  }
}

bool Node::IsElement() const { return ToPugi(impl_).type() == pugi::node_element; }

CString Node::Text() const {
  const auto root = ToPugi(impl_);
  if (!root) return CString();
  std::string out;
  if (root.type() == pugi::node_pcdata || root.type() == pugi::node_cdata) {
    out = root.value();
  } else {
    // Iterative walk: documents may nest deeply.
    for (pugi::xml_node n = root.first_child(); n;) {
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
      if (n.first_child()) { n = n.first_child(); continue; }
      while (n && n != root && !n.next_sibling()) n = n.parent();
      if (!n || n == root) break;
      n = n.next_sibling();
    }
  }
  CString text(std::move(out));
  text.Trim();
  return text;
}

std::vector<Node> Node::Children() const {
  std::vector<Node> out;
  for (auto c : ToPugi(impl_).children())
    if (c.type() != pugi::node_declaration && !IsFormatting(c)) out.push_back(Node(c.internal_object()));
  return out;
}

Node Node::FirstChild() const {
  for (auto c : ToPugi(impl_).children())
    if (c.type() != pugi::node_declaration && !IsFormatting(c)) return Node(c.internal_object());
  return Node();
}

Node Node::Parent() const { return Node(ToPugi(impl_).parent().internal_object()); }

bool Node::HasAttribute(const char* name) const { return !ToPugi(impl_).attribute(name).empty(); }

CString Node::Attribute(const char* name) const { return ToPugi(impl_).attribute(name).value(); }

Node Node::SelectSingleNode(const char* path) const {
  const auto n = ToPugi(impl_);
  if (!n || !path || !*path) return Node();
  try {
    // select_node gives the first match in document order over the whole path.
    return Node(n.select_node(path).node().internal_object());
  } catch (const pugi::xpath_exception&) {
    return Node();
  }
}

std::vector<Node> Node::SelectNodes(const char* path) const {
  std::vector<Node> out;
  const auto n = ToPugi(impl_);
  if (!n || !path || !*path) return out;
  try {
    for (const auto& x : n.select_nodes(path))
      if (x.node()) out.push_back(Node(x.node().internal_object()));
  } catch (const pugi::xpath_exception&) {
  }
  return out;
}

Node Node::AppendChild(const Node& child) {
  auto parent = ToPugi(impl_);
  auto c = ToPugi(child.impl_);
  if (!parent || !c) return Node();
  if (c.root() == parent.root()) return Node(parent.append_move(c).internal_object());
  // A node made by CreateElement waits in another tree: copy it in and let the
  // caller's handle follow the copy, as an appended MSXML node stays the same node.
  auto copy = parent.append_copy(c);
  child.impl_ = copy.internal_object();
  return Node(copy.internal_object());
}

void Node::SetText(const char* text) {
  auto n = ToPugi(impl_);
  if (n.type() == pugi::node_element) n.text().set(text ? text : "");
  else n.set_value(text ? text : "");
}

void Node::SetAttribute(const char* name, const char* value) {
  auto n = ToPugi(impl_);
  auto a = n.attribute(name);
  if (!a) a = n.append_attribute(name);
  a.set_value(value ? value : "");
}

struct Document::Impl {
  pugi::xml_document doc;
  pugi::xml_document scratch;  // where created elements wait until appended
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

bool Document::Load(const char* path) {
  // Only a regular file is a document: a directory or a pipe would make the
  // parser ask for an absurd buffer or block forever.
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(path, ec)) {
    impl_->doc.reset();
    error_ = "not a readable file";
    return false;
  }
  return Loaded(impl_->doc.load_file(path, kParseOptions));
}

bool Document::LoadXml(const std::string& text) {
  return Loaded(impl_->doc.load_buffer(text.data(), text.size(), kParseOptions));
}

bool Document::Loaded(const pugi::xml_parse_result& result) {
  if (!result) {
    error_ = result.description();
    impl_->doc.reset();
    return false;
  }
  error_.Empty();
  return true;
}

Node Document::DocumentElement() const { return Node(impl_->doc.document_element().internal_object()); }

Node Document::Root() const { return Node(impl_->doc.internal_object()); }

Node Document::CreateElement(const char* name) {
  // pugixml has no free-standing nodes: new elements wait in a scratch tree
  // until they are appended where they belong.
  return Node(impl_->scratch.append_child(name).internal_object());
}

Node Document::AppendChild(const Node& child) { return Root().AppendChild(child); }

std::string Document::ToString(bool withDeclaration, bool indented) const {
  std::ostringstream os;
  unsigned flags = indented ? pugi::format_indent : pugi::format_raw;
  if (!withDeclaration) flags |= pugi::format_no_declaration;
  impl_->doc.save(os, "\t", flags, pugi::encoding_utf8);
  return os.str();
}

bool Document::Save(const char* path, bool withDeclaration, bool indented) const {
  unsigned flags = indented ? pugi::format_indent : pugi::format_raw;
  if (!withDeclaration) flags |= pugi::format_no_declaration;
  return impl_->doc.save_file(path, "\t", flags, pugi::encoding_utf8);
}

}  // namespace platform::xml
