// A small PDF writer for tests: Helvetica, WinAnsiEncoding plus a few extra characters, correct xref offsets.
#include "support/PdfWriter.h"

#include <cstdio>
#include <fstream>

namespace testsupport {
namespace {

// Characters beyond Latin-1 that the writer can show (ligatures, combining accents),
// each given a code of its own from 0x80 up through the font's /Differences.
const unsigned long kExtraCharacters[] = {0xFB00, 0xFB01, 0xFB02, 0xFB03, 0xFB04, 0x0300,
                                          0x0301, 0x0302, 0x0303, 0x0308, 0x0327};

// Returns 0x80 plus the character's index in kExtraCharacters, or -1 when it is not listed; for
// example, U+FB01 at index 1 gives 0x81.
int ExtraCode(unsigned long code) {
  for (size_t i = 0; i < sizeof kExtraCharacters / sizeof kExtraCharacters[0]; ++i)
    if (kExtraCharacters[i] == code) return static_cast<int>(0x80 + i);
  return -1;
}

// Names the glyphs for codes 128 upward in table order, so each code from ExtraCode maps to its
// own glyph; U+0301 at index 6 becomes " /uni0301" at code 134.
std::string ExtraDifferences() {
  std::string names;
  for (const unsigned long code : kExtraCharacters) {
    char name[16];
    std::snprintf(name, sizeof name, " /uni%04lX", code);
    names += name;
  }
  return "/Differences [128" + names + "]";
}

// UTF-8 to single bytes (WinAnsi's Latin-1 range and the extra codes), escaped for a PDF
// string literal.
std::string PdfStringBody(const std::string& utf8) {
  std::string out;
  // Only two- and three-byte UTF-8 sequences with enough bytes left are decoded; other lead bytes
  // from 0xE0 up become '?'.
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    unsigned long code = c;
    size_t length = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
      // For example, "é" as C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      length = 2;
    } else if (c >= 0xE0 && c < 0xF0 && i + 2 < utf8.size()) {
      // For example, "ﬁ" as EF AC 81 gives 0xF000 | 0xB00 | 0x01 = 0xFB01, which ExtraCode then
      // maps to 0x81.
      code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      length = 3;
    } else if (c >= 0xE0) {
      code = '?';
      length = c >= 0xF0 ? 4 : 3;
    }
    i += length;
    // The extra characters are checked first so they keep their codes. Anything else above 0xFF,
    // or in 0x80–0x9F where those codes now live, prints as '?'.
    if (ExtraCode(code) >= 0)
      code = static_cast<unsigned long>(ExtraCode(code));
    else if (code > 0xFF || (code >= 0x80 && code < 0xA0))
      code = '?';
    // Parentheses and backslash delimit and escape PDF literal strings, so they must be escaped.
    if (code == '(' || code == ')' || code == '\\') out += '\\';
    out += static_cast<char>(code);
  }
  return out;
}

// Each line at its own place: the part before a tab at the left margin, the rest at mid-page.
std::string TwoColumnStream(const std::string& text) {
  std::string stream = "BT\n/F1 12 Tf\n";
  // Each line gets an absolute Tm position: the left column at x 72, the right at x 320, with y
  // falling 14 per line, so the third line sits at y 692.
  int y = 720;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t tab = line.find('\t');
    stream += "1 0 0 1 72 " + std::to_string(y) + " Tm (" + PdfStringBody(line.substr(0, tab)) + ") Tj\n";
    // Only the first tab splits a line; later tabs stay in the right-hand text.
    if (tab != std::string::npos)
      stream += "1 0 0 1 320 " + std::to_string(y) + " Tm (" + PdfStringBody(line.substr(tab + 1)) + ") Tj\n";
    y -= 14;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return stream + "ET\n";
}

std::string ContentStream(const std::string& text) {
  // Here the leading of 14 and T* step down relative to the previous line, instead of placing each
  // line on its own.
  std::string stream = "BT\n/F1 12 Tf\n14 TL\n72 720 Td\n";
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    stream += "(" + PdfStringBody(line) + ") Tj T*\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  stream += "ET\n";
  return stream;
}

}  // namespace

std::string BuildPdf(const std::vector<std::string>& pages, const PdfOptions& options) {
  // The layout is fixed: object 1 is the catalog, 2 the page tree and 3 the font; page k (counting
  // from 0) is object 4+2k and its content stream is 5+2k.
  std::vector<std::string> objects;  // object i + 1
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("");  // the page tree, once the page numbers are known
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
      "/BaseEncoding /WinAnsiEncoding " +
      ExtraDifferences() + " >> >>");
  std::string kids;
  for (const std::string& page : pages) {
    const std::string stream = options.twoColumns ? TwoColumnStream(page) : ContentStream(page);
    const size_t pageObject = objects.size() + 1;
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents " +
        std::to_string(pageObject + 1) + " 0 R >>");
    // /Length is the exact byte count of the content between "stream\n" and "\nendstream" as
    // assembled.
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream");
    kids += std::to_string(pageObject) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  size_t encryptObject = 0;
  if (options.passwordProtected) {
    // RC4 40-bit handler; the /O and /U entries fit no empty password.
    const std::string filler(64, 'A');
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /P -44 /O <" + filler + "> /U <" + filler + "> >>");
    // After the push, the vector's size equals the new object's number; 0 means no encryption.
    encryptObject = objects.size();
  }

  std::string trailer;
  // An encrypted file needs an /ID in its trailer, so a fixed pair is written with /Encrypt.
  if (encryptObject)
    trailer = " /Encrypt " + std::to_string(encryptObject) +
              " 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]";
  return AssemblePdf(objects, trailer);
}

std::string AssemblePdf(const std::vector<std::string>& objects, const std::string& trailerEntries) {
  // High bytes in the comment line mark the file as binary.
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Each offset is recorded before its object is appended. Every xref entry is exactly 20 bytes,
    // as the format below produces.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count includes the free object 0, hence objects.size() + 1.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerEntries;
  return pdf + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
}

// The file is truncated before the PDF is built; false means it failed to open or the write
// failed.
bool WritePdf(const std::string& path, const std::vector<std::string>& pages, const PdfOptions& options) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const std::string pdf = BuildPdf(pages, options);
  out.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
  return static_cast<bool>(out);
}

}  // namespace testsupport
