// Invoice XML files to catalogue fields: the product's own XML and UBL invoices (among
// them e-FFF 3.0 and PEPPOL BIS 5a 2.0), with the text of a PDF embedded in a UBL invoice.
// Free of the engine's headers; IndexXml.cpp turns the fields into a catalogue document.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace indexmill {

enum InvoiceXmlKind {
  kProductXml = 0,
  kUblInvoice = 1,
  kEfff30Invoice = 2,
  kPeppolBis5aInvoice = 3,
};

// The fields an invoice XML file yields, in the order they were found: field name and
// text in the engine's wide form.
using InvoiceFields = std::vector<std::pair<const wchar_t*, std::wstring>>;

// Invoice XML files above this size are not loaded (see LIndexer::Index).
inline constexpr unsigned long long kMaxInvoiceXmlBytes = 64ull << 20;

// A field of several values (user stamps, VAT codes, account numbers) takes the values of
// at most this many elements and grows to at most this many bytes: later values are left
// out, so that a file of many distinct values costs time in proportion to its size.
inline constexpr size_t kMaxValuesPerField = 1000;
inline constexpr int kMaxMultiValueBytes = 64 << 10;

// The text one field takes, in UTF-8 bytes: the budget of a PDF document's text. A longer
// text is cut before it is widened, so that one huge element costs no more than a long PDF.
inline constexpr size_t kMaxFieldTextBytes = 1 << 20;

// Reads the file: false when it cannot be loaded as XML or is larger than the limit, or
// when the PDF library's reading was cancelled while its attached PDF was read (the
// service's stop: the invoice is left for later). Otherwise `fields` holds what
// was gathered, also when something failed part way. `pdfInstance` is the PDF library
// instance used for an embedded PDF (-1: none, embedded PDFs are skipped).
bool ReadInvoiceXml(const char* path, int pdfInstance, InvoiceFields& fields);

// Base64 with the standard alphabet; every other character is skipped.
std::string DecodeBase64(const std::string& text);

}  // namespace indexmill
