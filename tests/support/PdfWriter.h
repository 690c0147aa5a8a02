// A small PDF writer for tests: one page per text, Helvetica in WinAnsiEncoding, with
// correct cross-reference offsets, so that any PDF reader opens what it writes.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct PdfOptions {
  // Adds a standard security handler whose user password is not empty: a reader then
  // asks for a password before it shows anything.
  bool passwordProtected = false;
  // Two columns: a line's text after a tab is drawn in a right-hand column on the same
  // baseline, so a reader that follows the page's layout line by line mixes the columns.
  bool twoColumns = false;
};

// The bytes of a PDF with one page per entry of `pages`. A page's text is UTF-8; "\n"
// starts a new line; characters outside WinAnsiEncoding's Latin-1 range become "?", but
// for the ligatures U+FB00..U+FB04 and the combining accents U+0300..U+0303, U+0308 and
// U+0327, which a reader gives back as those characters.
std::string BuildPdf(const std::vector<std::string>& pages, const PdfOptions& options = {});

// A PDF file of the given objects, numbered from 1 in order (object 1 is the catalog),
// with its cross-reference table; `trailerEntries` go into the trailer after /Root.
std::string AssemblePdf(const std::vector<std::string>& objects, const std::string& trailerEntries = "");

// Writes BuildPdf(pages, options) to the file; false when the file cannot be written.
bool WritePdf(const std::string& path, const std::vector<std::string>& pages, const PdfOptions& options = {});

}  // namespace testsupport
