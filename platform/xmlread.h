// Untrusted bytes to a libxml2 tree, the way a conforming XML 1.0 parser with
// namespaces reads them. Internal to the XML DOM.
#pragma once

#include <libxml/tree.h>

#include <functional>
#include <string>

namespace platform::xml {

struct Outline;
class OutlineReader;

// A reading that keeps an outline only: the outline, and where the document element's
// children go (none when the function is empty).
struct OutlineReading {
  const Outline* outline;
  const std::function<void(const std::string& name, const std::string& text)>* rootChild;
};

// What one parse learns besides the tree; the parser context's _private.
struct ParseState {
  std::string firstError;
  bool refused = false;
  OutlineReader* outline = nullptr;  // set for a reading that keeps an outline only
};

// The document, or null with `error` set ("line N: reason") when the bytes are not a
// well-formed document with well-formed namespaces, declare an encoding iconv does not
// know, or hold a document type declaration (refused: entities and external resources
// come only from there). The caller frees the document with xmlFreeDoc. With an outline,
// the tree holds only its parts (see Outline in xmldom.h).
xmlDocPtr ReadXml(const std::string& bytes, std::string& error, const OutlineReading* outline = nullptr);

// The same for a file. Only a regular file is read (a link to one is followed): a
// directory or a pipe would make the read fail oddly or wait forever.
xmlDocPtr ReadXmlFile(const char* path, std::string& error);

// Once per process, before the first use of libxml2 from any thread.
void InitXmlLibrary();

}  // namespace platform::xml
