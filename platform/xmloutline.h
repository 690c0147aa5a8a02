// The SAX side of a reading that keeps only an outline of the document (see Outline in
// xmldom.h). Internal to the XML DOM.
#pragma once

#include <libxml/parser.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/xmldom.h"

namespace platform::xml {

// An outline's paths as a tree of steps; step 0 is the document element.
struct OutlineSteps {
  struct Step {
    std::string name;
    std::vector<size_t> next;
  };
  explicit OutlineSteps(const std::vector<std::string>& paths);
  // The step below `from` for an element of that name, or npos.
  size_t Next(size_t from, const std::string& name) const;
  std::vector<Step> steps;
};

class OutlineReader {
 public:
  OutlineReader(const Outline& outline, const RootChildVisitor& rootChild);
  OutlineReader(const OutlineReader&) = delete;
  OutlineReader& operator=(const OutlineReader&) = delete;

  // Routes the tree-building events of `sax` through this reader.
  void Install(xmlSAXHandler& sax);

 private:
  enum class Kind { kRoot, kWay, kSelected };
  struct Open {
    size_t step;
    Kind kind;
  };
  // A child node of the document element not yet reported: text or CDATA, which the
  // next characters of the same kind extend.
  enum class Pending { kNone, kText, kCData };

  size_t Depth() const { return open_.size() + dropped_; }
  bool WantsMore(size_t step) const;
  void Report(const std::string& name, const std::string& text);
  void FlushPending();
  void RootText(Pending kind, const xmlChar* text, int length);

  static OutlineReader& Of(void* parserContext);
  static void StartElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int namespaces,
                           const xmlChar** declared, int attributes, int defaulted, const xmlChar** values);
  static void EndElement(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri);
  static void Characters(void* ctx, const xmlChar* text, int length);
  static void CDataBlock(void* ctx, const xmlChar* text, int length);
  static void Comment(void* ctx, const xmlChar* text);
  static void ProcessingInstruction(void* ctx, const xmlChar* target, const xmlChar* data);

  const Outline& outline_;
  const RootChildVisitor& rootChild_;
  std::shared_ptr<const OutlineSteps> steps_;  // the outline's own when prepared
  std::vector<size_t> kept_;                   // per step: elements a whole path selected
  std::vector<Open> open_;                     // the kept elements open at this point
  size_t dropped_ = 0;                         // elements open below the last kept one and not in the tree
  std::string childName_;                      // the child of the document element open at this point
  std::string childText_;
  Pending pending_ = Pending::kNone;
  std::string pendingText_;
};

}  // namespace platform::xml
