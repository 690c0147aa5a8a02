// Invoice XML files to catalogue fields, read with the platform's XML DOM as an outline of
// the paths read here.
#include "indexlib/InvoiceXml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "indexlib/EngineText.h"
#include "platform/cstring.h"
#include "platform/pdf/pdflib.h"
#include "platform/safefile.h"
#include "platform/xmldom.h"

using platform::xml::Node;

namespace indexmill {
namespace {

// The PDF library's reading was cancelled (the service's stop) while an attachment was read.
struct PdfReadingCancelled {};

// The two PEPPOL BIS 5a 2.0 identifiers: invoice (transaction 10) and credit note
// (transaction 14). e-FFF 3.0 invoices carry them with kEfffSuffix appended.
const char* const kPeppolBis5a[] = {
    "urn:www.cenbii.eu:transaction:biitrns010:ver2.0:extended:urn:www.peppol.eu:bis:peppol5a:ver2.0",
    "urn:www.cenbii.eu:transaction:biitrns014:ver2.0:extended:urn:www.peppol.eu:bis:peppol5a:ver2.0",
};
const char kEfffSuffix[] = ":partly:e-fff:ver3.0";

const char kCreditNoteType[] = "$CREDITNOTE$";
const int kPageTextOption = 7;

const wchar_t kContent[] = L"content";

// At most kMaxFieldTextBytes of `text`, cut on a UTF-8 character boundary.
std::string WithinTextBudget(const std::string& text) {
  if (text.size() <= kMaxFieldTextBytes) return text;
  size_t cut = kMaxFieldTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

class Gathered {
 public:
  explicit Gathered(InvoiceFields& fields) : fields_(fields) {}
  void Add(const wchar_t* field, const CString& text) { Add(field, ToWide(WithinTextBudget(text.str()).c_str())); }
  void Add(const wchar_t* field, const std::wstring& engineText) { fields_.emplace_back(field, engineText); }

 private:
  InvoiceFields& fields_;
};

Node FirstFound(const Node& root, std::initializer_list<const char*> paths) {
  for (const char* path : paths)
    if (Node n = root.SelectSingleNode(path)) return n;
  return Node();
}

std::vector<Node> FirstNonEmpty(const Node& root, std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    auto nodes = root.SelectNodes(path);
    if (!nodes.empty()) return nodes;
  }
  return {};
}

// Whether `text` holds `value`, in time linear in both (a plain search can take the
// product of their lengths on repetitive values).
bool Contains(const std::string& text, const std::string& value) {
  if (value.empty()) return true;
  std::vector<size_t> border(value.size(), 0);
  for (size_t i = 1, k = 0; i < value.size(); ++i) {
    while (k > 0 && value[i] != value[k]) k = border[k - 1];
    if (value[i] == value[k]) ++k;
    border[i] = k;
  }
  for (size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != value[k]) k = border[k - 1];
    if (text[i] == value[k]) ++k;
    if (k == value.size()) return true;
  }
  return false;
}

// Several values as one text: each value not yet contained in the text is appended after
// a blank, while the text stays within kMaxMultiValueBytes (each look-up is then bounded).
class MultiValue {
 public:
  void Add(const CString& value) {
    if (value.IsEmpty() || text_.GetLength() + 1 + value.GetLength() > kMaxMultiValueBytes) return;
    if (Contains(text_.str(), value.str())) return;
    text_ += " ";
    text_ += value;
  }
  const CString& Text() const { return text_; }

 private:
  CString text_;
};

CString Upper(CString text) {
  text.MakeUpper();
  return text;
}

// Upper-cased, with everything but ASCII letters and digits removed.
CString Identifier(const CString& text) {
  const CString upper = Upper(text);
  std::string out;
  for (const char c : upper.str())
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  return CString(out.c_str());
}

bool IsCreditNoteDocumentType(const Node& n) {
  const CString type = n.Text();
  return type.CompareNoCase("PURCHASE_CREDIT_NOTE") == 0 || type.CompareNoCase("SALE_CREDIT_NOTE") == 0;
}

InvoiceXmlKind KindOf(const Node& root) {
  if (root.Name().CompareNoCase("Invoice") != 0 || !root.SelectSingleNode("cbc:UBLVersionID")) return kProductXml;
  const Node id = root.SelectSingleNode("cbc:CustomizationID");
  if (!id) return kUblInvoice;
  const CString text = id.Text();
  for (const char* peppol : kPeppolBis5a) {
    if (text == CString(peppol) + kEfffSuffix) return kEfff30Invoice;
    if (text == peppol) return kPeppolBis5aInvoice;
  }
  return kUblInvoice;
}

// The text of every page of the PDF embedded in a UBL invoice, pages joined by a blank.
std::wstring EmbeddedPdfText(const Node& root, int pdf) {
  const Node binary =
      root.SelectSingleNode("cac:AdditionalDocumentReference/cac:Attachment/cbc:EmbeddedDocumentBinaryObject");
  if (!binary) return std::wstring();
  const CString encoded = binary.Text();
  if (encoded.IsEmpty()) return std::wstring();
  const std::string bytes = DecodeBase64(encoded.str());
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return std::wstring();

  std::wstring text;
  const int size = static_cast<int>(bytes.size());
  const int buffer = DPLCreateBuffer(pdf, size);
  if (!buffer) return text;
  DPLAddToBuffer(pdf, buffer, bytes.data(), size);
  if (DPLLoadFromString(pdf, buffer, "")) {
    if (const int document = DPLSelectedDocument(pdf)) {
      const int pages = DPLPageCount(pdf);
      for (int page = 1; page <= pages; ++page) {
        if (!text.empty()) text += L' ';
        if (DPLSelectPage(pdf, page))
          if (const wchar_t* pageText = DPLGetPageText(pdf, kPageTextOption)) text += pageText;
      }
      DPLRemoveDocument(pdf, document);
    }
  }
  DPLReleaseBuffer(pdf, buffer);
  // Cut short by a stop: the invoice is not to be catalogued without its attachment's text.
  if (DPLLastErrorCode(pdf) == PDFLIB_READER_CANCELLED) throw PdfReadingCancelled();
  return text;
}

void GatherContent(const Node& root, InvoiceXmlKind kind, int pdf, const CString& rootChildren, Gathered& out) {
  if (const Node recognized = root.SelectSingleNode("RecognizedText/Content")) out.Add(kContent, recognized.Text());
  if (kind == kProductXml) {
    if (const Node recognized = root.SelectSingleNode("InvoiceInformation/RecognizedText"))
      out.Add(kContent, recognized.Text());
    return;
  }
  if (pdf != -1) {
    // A damaged attachment costs its own text only.
    try {
      const std::wstring text = EmbeddedPdfText(root, pdf);
      if (!text.empty()) out.Add(kContent, ToEngine(text));
    } catch (const PdfReadingCancelled&) {
      throw;
    } catch (...) {
    }
  }
  if (!rootChildren.IsEmpty()) out.Add(kContent, rootChildren);
}

void GatherType(const Node& root, Gathered& out) {
  Node n =
      FirstFound(root, {"InvoiceInformation/PXRSInformation/Type", "InvoiceInformation/UserSubmittedInformation/Type",
                        "InvoiceInformation/FreeFormInformation/Type"});
  for (const char* path : {"InvoiceInformation/DocumentInformations/DocumentType",
                           "InvoiceInformation/DocumentInformations/UserSubmitted/DocumentType"}) {
    if (n) break;
    n = root.SelectSingleNode(path);
    if (n && IsCreditNoteDocumentType(n)) out.Add(L"Type", CString(kCreditNoteType));
  }
  if (!n) n = root.SelectSingleNode("cbc:InvoiceTypeCode");
  if (!n) {
    if (root.SelectSingleNode("CreditNote")) out.Add(L"Type", CString(kCreditNoteType));
    return;
  }
  if (n.HasAttribute("Value"))
    out.Add(L"Type", n.Attribute("Value"));
  else if (n.Text() == "381")
    out.Add(L"Type", CString(kCreditNoteType));
}

void GatherUserStamps(const Node& root, InvoiceXmlKind kind, const char* leaf, const wchar_t* field, Gathered& out) {
  const CString path =
      (kind == kProductXml)
          ? CString("UserStamps/UserDefinedStamp/") + leaf
          : CString(
                "cac:AdditionalDocumentReference/cac:Attachment/PellavoxInformations/UserStamps/UserDefinedStamp/") +
                leaf;
  MultiValue values;
  size_t taken = 0;
  for (const Node& n : root.SelectNodes(path)) {
    if (++taken > kMaxValuesPerField) break;
    values.Add(Upper(n.Text()));
  }
  if (!values.Text().IsEmpty()) out.Add(field, values.Text());
}

void GatherVatCode(const Node& root, InvoiceXmlKind kind, Gathered& out) {
  MultiValue values;
  if (kind == kProductXml) {
    size_t taken = 0;
    for (const Node& n :
         FirstNonEmpty(root, {"InvoiceInformation/PXRSInformation/VATCode",
                              "InvoiceInformation/UserSubmittedInformation/VATCode", "InvoiceInformation/VATCode"})) {
      if (++taken > kMaxValuesPerField) break;
      if (n.HasAttribute("Value")) values.Add(Identifier(n.Attribute("Value")));
    }
  } else {
    const char* leaf = kind == kUblInvoice ? "cac:PartyIdentification/cbc:ID" : "cbc:EndpointID";
    for (const char* party : {"cac:AccountingSupplierParty/cac:Party/", "cac:AccountingCustomerParty/cac:Party/"})
      if (const Node n = root.SelectSingleNode(CString(party) + leaf)) values.Add(Identifier(n.Text()));
  }
  if (!values.Text().IsEmpty()) out.Add(L"VATCode", values.Text());
}

void GatherAccountNumber(const Node& root, InvoiceXmlKind kind, Gathered& out) {
  MultiValue values;
  if (kind == kProductXml) {
    size_t taken = 0;
    for (const Node& n : FirstNonEmpty(
             root, {"InvoiceInformation/PXRSInformation/AccountNumber",
                    "InvoiceInformation/UserSubmittedInformation/AccountNumber", "InvoiceInformation/AccountNumber"})) {
      if (++taken > kMaxValuesPerField) break;
      if (n.HasAttribute("Value")) values.Add(Identifier(n.Attribute("Value")));
    }
  } else if (const Node n = root.SelectSingleNode("cac:PaymentMeans/cac:PayeeFinancialAccount/cbc:ID")) {
    const char* scheme = (kind == kUblInvoice || n.HasAttribute("schemeName")) ? "schemeName" : "schemeID";
    if (n.HasAttribute(scheme) && n.Attribute(scheme).CompareNoCase("IBAN") == 0) values.Add(Identifier(n.Text()));
  }
  if (!values.Text().IsEmpty()) out.Add(L"AccountNumber", values.Text());
}

void Gather(const Node& root, int pdf, const CString& rootChildren, Gathered& out) {
  const InvoiceXmlKind kind = KindOf(root);
  GatherContent(root, kind, pdf, rootChildren, out);

  const Node stamp = FirstFound(
      root, {"InvoiceInformation/PXRSInformation/StampPX", "InvoiceInformation/UserSubmittedInformation/StampPX",
             "InvoiceInformation/FreeFormInformation/StampPX"});
  if (stamp && stamp.HasAttribute("Value")) out.Add(L"StampPX", stamp.Attribute("Value"));

  GatherType(root, out);

  if (const Node guid = FirstFound(root, {"UserStamps/GUID",
                                          "cac:AdditionalDocumentReference/cac:Attachment/"
                                          "PellavoxInformations/UserStamps/GUID"}))
    out.Add(L"StampGuid", guid.Text());

  GatherUserStamps(root, kind, "Id", L"UserStamp", out);
  GatherUserStamps(root, kind, "PredefText", L"UserStampPredefText", out);
  GatherVatCode(root, kind, out);
  GatherAccountNumber(root, kind, out);
}

// Every path Gather reads below the document element: the file is loaded as this outline
// only, so that elements the index never reads take no memory. Each path keeps as many
// elements as a field of several values takes.
platform::xml::Outline InvoiceOutline() {
  const std::string embedded = "cac:AdditionalDocumentReference/cac:Attachment/";
  const std::string stamps = embedded + "PellavoxInformations/UserStamps/";
  platform::xml::Outline outline;
  outline.maxPerPath = kMaxValuesPerField;
  outline.paths = {
      "cbc:UBLVersionID",
      "cbc:CustomizationID",
      "cbc:InvoiceTypeCode",
      "CreditNote",
      "RecognizedText/Content",
      "InvoiceInformation/RecognizedText",
      embedded + "cbc:EmbeddedDocumentBinaryObject",
      "UserStamps/GUID",
      stamps + "GUID",
      "UserStamps/UserDefinedStamp/Id",
      "UserStamps/UserDefinedStamp/PredefText",
      stamps + "UserDefinedStamp/Id",
      stamps + "UserDefinedStamp/PredefText",
      "InvoiceInformation/DocumentInformations/DocumentType",
      "InvoiceInformation/DocumentInformations/UserSubmitted/DocumentType",
      "cac:AccountingSupplierParty/cac:Party/cac:PartyIdentification/cbc:ID",
      "cac:AccountingSupplierParty/cac:Party/cbc:EndpointID",
      "cac:AccountingCustomerParty/cac:Party/cac:PartyIdentification/cbc:ID",
      "cac:AccountingCustomerParty/cac:Party/cbc:EndpointID",
      "cac:PaymentMeans/cac:PayeeFinancialAccount/cbc:ID",
      "InvoiceInformation/VATCode",
      "InvoiceInformation/AccountNumber",
  };
  for (const char* information : {"PXRSInformation/", "UserSubmittedInformation/", "FreeFormInformation/"})
    for (const char* leaf : {"StampPX", "Type"})
      outline.paths.push_back(std::string("InvoiceInformation/") + information + leaf);
  for (const char* information : {"PXRSInformation/", "UserSubmittedInformation/"})
    for (const char* leaf : {"VATCode", "AccountNumber"})
      outline.paths.push_back(std::string("InvoiceInformation/") + information + leaf);
  return outline;
}

// Made once and shared by every reading, on whatever thread: it is never changed after.
const platform::xml::Outline& SharedInvoiceOutline() {
  static const platform::xml::Outline outline = platform::xml::Prepared(InvoiceOutline());
  return outline;
}

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string DecodeBase64(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned long bits = 0;
  int count = 0;
  for (const char c : text) {
    const int value = Base64Value(static_cast<unsigned char>(c));
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<unsigned long>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The file's bytes, read from the file itself: never through a link (its target may be a
// file the folder's users cannot read), never from a pipe, and only up to the size limit,
// since a loaded document takes several times the file's size in memory.
bool ReadInvoiceBytes(const char* path, std::string& bytes) {
  struct stat st {};
  const UniqueFd fd = safefile::OpenRegular(path, O_RDONLY, 0644, &st);
  if (!fd || static_cast<uint64_t>(st.st_size) > kMaxInvoiceXmlBytes) return false;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t used = 0;
  while (used < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  bytes.resize(used);
  return true;
}

bool ReadInvoiceXml(const char* path, int pdfInstance, InvoiceFields& fields) {
  fields.clear();
  std::string bytes;
  if (!path || !ReadInvoiceBytes(path, bytes)) return false;
  // The text of the document element's children, for the content of a UBL invoice.
  CString rootChildren;
  const platform::xml::RootChildVisitor rootChild = [&rootChildren](const std::string& name, const std::string& text) {
    if (CString(name).CompareNoCase("cac:AdditionalDocumentReference") == 0) return;
    // Gathered cuts the text to its budget: what lies beyond it is never copied.
    if (static_cast<size_t>(rootChildren.GetLength()) > kMaxFieldTextBytes) return;
    const size_t start = std::min(text.find_first_not_of(" \t\r\n\v\f"), text.size());
    CString trimmed(text.substr(start, kMaxFieldTextBytes + 1));
    rootChildren += " ";
    rootChildren += trimmed.Trim();
  };
  platform::xml::Document xml;
  if (!xml.LoadXml(bytes, SharedInvoiceOutline(), rootChild)) return false;
  const Node root = xml.DocumentElement();
  if (!root) return true;
  Gathered gathered(fields);
  // Whatever fails from here on, the fields gathered until then stay.
  try {
    Gather(root, pdfInstance, rootChildren, gathered);
  } catch (const PdfReadingCancelled&) {
    fields.clear();
    return false;
  } catch (...) {
  }
  return true;
}

}  // namespace indexmill
