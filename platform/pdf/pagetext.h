// A page's text as a reader reads it: in reading order, with the words that a line-end
// hyphen splits made whole again, and never longer than the caller can keep.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace poppler {
class document;
class page;
}  // namespace poppler

namespace pdftext {

// At most `maxChars` characters of the page's text (UTF-16 pairs as one character);
// the page's closing line ends and form feed are left out.
std::wstring ReadingOrderText(const poppler::page& page, size_t maxChars);

// Joins "docu-" at a line end with "ments" on the next line into "documents": only a
// hyphen that follows a letter and comes before a lower-case letter splits a word.
void JoinLineEndHyphens(std::wstring& text);

// poppler builds its process-wide tables (fonts, encodings, character names) when its
// first document opens and frees them when its last one closes: the small document this
// returns, kept open, has them built once, not once per file (half the work of a page).
std::unique_ptr<poppler::document> KeepTablesBuilt();

}  // namespace pdftext
