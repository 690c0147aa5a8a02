// UBL 2.1 invoice texts.
#include "support/InvoiceXml.h"

#include <vector>

namespace testsupport {
namespace {
// The UBL 2 namespace names (their common stem, then one suffix each).
const std::string kUblStem = std::string("urn:oasis:names:spec") + "ification:ubl:schema:xsd:";
}  // namespace

// Builds the whole invoice text from the fields of `invoice`, placed in as they are; `readable`
// only adds line breaks and two-space indentation to the root's children.
std::string UblInvoiceXml(const UblInvoice& invoice, bool readable) {
  const std::string nl = readable ? "\n" : "";
  const std::string indent = readable ? "  " : "";
  // The children in output order; the document and the payable amount are always in EUR.
  const std::vector<std::string> elements = {
      "<cbc:UBLVersionID>2.1</cbc:UBLVersionID>",
      "<cbc:ID>" + invoice.number + "</cbc:ID>",
      "<cbc:IssueDate>" + invoice.issueDate + "</cbc:IssueDate>",
      "<cbc:Note>" + invoice.note + "</cbc:Note>",
      "<cbc:DocumentCurrencyCode>EUR</cbc:DocumentCurrencyCode>",
      "<cac:AccountingSupplierParty><cac:Party><cac:PartyName><cbc:Name>" + invoice.supplier +
          "</cbc:Name></cac:PartyName></cac:Party></cac:AccountingSupplierParty>",
      "<cac:LegalMonetaryTotal><cbc:PayableAmount currencyID=\"EUR\">" + invoice.amount +
          "</cbc:PayableAmount></cac:LegalMonetaryTotal>",
  };
  // The declaration always ends in a newline; the three namespaces share kUblStem and differ only
  // by suffix.
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice xmlns=\"" + kUblStem +
                    "Invoice-2\" xmlns:cac=\"" + kUblStem + "CommonAggregateComponents-2\" xmlns:cbc=\"" + kUblStem +
                    "CommonBasicComponents-2\">" + nl;
  // Without `readable`, all the children run together on the root's line.
  for (const auto& e : elements) xml += indent + e + nl;
  return xml + "</Invoice>\n";
}

// Turns every 3 input bytes into 4 characters, with '=' padding: "ab" gives three characters and
// one '='; empty input gives "".
std::string Base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Up to three bytes go into the low 24 bits of v; a missing byte stays zero.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    // A missing second byte pads both final characters; a missing third byte pads only the last.
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace testsupport
