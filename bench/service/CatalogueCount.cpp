// The document count of a catalogue, through the index library.
#include <string>

#include "indexlib/Indexmill.h"

int CatalogueCount(const std::string& catalogue) {
  LSearcher searcher;
  return searcher.Count(catalogue.c_str());
}
