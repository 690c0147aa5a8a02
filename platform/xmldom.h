// A small XML DOM in the shape of the MSXML document the system was written against.
//
// Names are matched literally, prefixes included ("cbc:ID"). Selecting a single node
// by a slash path returns the first node in document order among all nodes that match
// the whole path (not the first child at each step). A document loads only when it is
// well-formed XML 1.0 with well-formed namespaces, in any encoding iconv knows; all
// text comes out as UTF-8. Input is untrusted: a document type declaration refuses the
// file, so no entity beyond the predefined ones exists and nothing outside the file is
// ever read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/cstring.h"

struct _xmlDoc;  // libxml2's document

namespace platform::xml {

class Document;
struct OutlineSteps;  // the paths of an outline as a tree (xmloutline.h)

// A reading for a few known paths: the tree keeps only what those paths can select, so that
// memory follows the selected parts and not the number of elements in the file.
struct Outline {
  // Slash paths of literal names below the document element; none is the start of another.
  // An element on the way to a path is kept without attributes or text (and dropped again
  // when nothing below it was kept); an element a whole path selects is kept with its
  // attributes and the text of all its descendants, whose elements are left out.
  std::vector<std::string> paths;
  // The elements kept for each path: the first ones in document order.
  size_t maxPerPath = SIZE_MAX;
  // Called, when set, for each child node of the document element in order (white-space-only
  // text left out), with what Node::Name() would say and its text before trimming.
  std::function<void(const std::string& name, const std::string& text)> rootChild;
  // The paths made into the tree of steps a reading walks, when the outline was prepared
  // (see Prepared): then every reading of it shares that tree instead of making its own.
  std::shared_ptr<const OutlineSteps> steps;
};

// The outline with its tree of steps made once, for an outline read again and again (at
// once on several threads too: the tree is never changed after).
Outline Prepared(Outline outline);

// Called for each child node of the document element, as Outline::rootChild.
using RootChildVisitor = std::function<void(const std::string& name, const std::string& text)>;

// A handle to a node of a Document; a default-constructed node is null.
class Node {
 public:
  Node() = default;
  explicit operator bool() const { return impl_ != nullptr; }
  bool IsNull() const { return impl_ == nullptr; }

  // Element name ("cbc:ID"), "#text", "#cdata-section", "#comment" or "#document".
  CString Name() const;
  // "element", "text", "cdatasection", "comment", "processinginstruction", "document".
  CString TypeName() const;
  bool IsElement() const;
  // Text of the node and all its descendants, leading and trailing white space removed.
  CString Text() const;
  // Child nodes in document order; white-space-only text between elements is left out.
  std::vector<Node> Children() const;
  Node FirstChild() const;
  Node Parent() const;

  bool HasAttribute(const char* name) const;
  // The attribute's value, or "" when it is missing.
  CString Attribute(const char* name) const;

  // Slash paths of literal element names, relative to this node ("a/b") or
  // absolute ("/root/a"). An invalid path selects nothing.
  Node SelectSingleNode(const char* path) const;
  std::vector<Node> SelectNodes(const char* path) const;

  // Writing side (elements only).
  Node AppendChild(const Node& child);
  void SetText(const char* text);
  void SetAttribute(const char* name, const char* value);

 private:
  friend class Document;

  // A reading for a few known paths: the tree keeps only what those paths can select, so that
  // memory follows the selected parts and not the number of elements in the file.
  struct Outline {
    // Slash paths of literal names below the document element; none is the start of another.
    // An element on the way to a path is kept without attributes or text (and dropped again
    // when nothing below it was kept); an element a whole path selects is kept with its
    // attributes and the text of all its descendants, whose elements are left out.
    std::vector<std::string> paths;
    // The elements kept for each path: the first ones in document order.
    size_t maxPerPath = SIZE_MAX;
    // Called, when set, for each child node of the document element in order (white-space-only
    // text left out), with what Node::Name() would say and its text before trimming.
    std::function<void(const std::string& name, const std::string& text)> rootChild;
  };
  explicit Node(void* impl) : impl_(impl) {}
  mutable void* impl_ = nullptr;  // xmlNode*
};

class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  // False, with ParseError() set, when the file is missing, not a regular file (a link
  // to one is followed), unreadable or not well-formed.
  bool Load(const char* path);
  bool LoadXml(const std::string& text);
  // The same, keeping only the outline's parts (see Outline).
  bool LoadXml(const std::string& text, const Outline& outline);
  // The same, reporting the document element's children to `rootChild` instead of the
  // outline's own: a shared, prepared outline then serves every reading as it stands.
  bool LoadXml(const std::string& text, const Outline& outline, const RootChildVisitor& rootChild);
  const CString& ParseError() const { return error_; }

  Node DocumentElement() const;
  Node Root() const;  // the document node itself
  Node CreateElement(const char* name);
  // Appends to the document node (the first element becomes the document element).
  Node AppendChild(const Node& child);

  // Writes the document as it is, in UTF-8: no declaration, no indentation, no line
  // breaks unless asked for. Save replaces the file whole (temporary file, renamed).
  bool Save(const char* path, bool withDeclaration = false, bool indented = false) const;
  std::string ToString(bool withDeclaration = false, bool indented = false) const;

 private:
  // Takes a parsed document, or records why there is none.
  bool Take(_xmlDoc* parsed, const std::string& error);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  CString error_;
};

}  // namespace platform::xml
