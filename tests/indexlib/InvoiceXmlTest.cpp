// Invoice XML files through LIndexer::Index: the file name test, the dialect decision,
// the invoice fields and their multi-value rules, embedded PDFs, bad input, and the
// public sample invoices read in place.
#include <gtest/gtest.h>
#include <libxml/globals.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CatalogueFixture.h"
#include "indexlib/Indexmill.h"
#include "indexlib/InvoiceXml.h"
#include "support/PdfWriter.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

using namespace indexlib_test;

namespace {

// This process's reader processes waiting in pause(), as the reader's test switch hangs them.
int HangingReaders() {
  int count = 0;
  // Entries of /proc that are not processes, or processes that ended meanwhile, give no stat line
  // and are skipped. So are processes whose command name does not start with pdftextkit-read.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line, waiting;
    if (!std::getline(stat, line) || line.find("(pdftextkit-read") == std::string::npos) continue;
    long parent = 0;
    char state = 0;
    std::ifstream wchan(entry.path() / "wchan");
    std::getline(wchan, waiting);
    // The state and parent id are read after the last ')', because the command name in stat sits
    // inside parentheses and may hold one itself. Only children of this process whose wchan names
    // pause are counted.
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %ld", &state, &parent) == 2 && parent == ::getpid() &&
        waiting.find("pause") != std::string::npos)
      ++count;
  }
  return count;
}

// Customization identifiers for DialectDecision. kEfff is appended to either one for the e-FFF
// cases.
const char kBis5aInvoice[] =
    "urn:www.cenbii.eu:transaction:biitrns010:ver2.0:extended:urn:www.peppol.eu:bis:peppol5a:ver2.0";
const char kBis5aCreditNote[] =
    "urn:www.cenbii.eu:transaction:biitrns014:ver2.0:extended:urn:www.peppol.eu:bis:peppol5a:ver2.0";
const char kEfff[] = ":partly:e-fff:ver3.0";

std::string Base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each group of 3 bytes forms a 24-bit value that is read six bits at a time, from bit 18 down
  // to bit 0, giving 4 characters.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(v >> shift) & 63];
    // The output grows 4 characters per group, so it reaches 76 after 19 groups and takes a
    // newline, making 77. The next line ends at 153, again 76 modulo 77, so every full line holds
    // 76 characters.
    if (out.size() % 77 == 76) out += "\n";  // line breaks, as mail-style encoders write them
  }
  // One leftover byte gives two characters and "==", two leftover bytes give three characters and
  // "=". For example, 4 bytes become 4 characters plus 2 characters and "==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A UBL invoice: root name, optional version and customization, supplier and customer
// identifiers, payment account, and whatever else the test adds.
struct Ubl {
  std::string root = "Invoice";
  // False leaves out UBLVersionID, which makes the file read as product XML in DialectDecision.
  bool version = true;
  std::string customization;
  // The space and hyphen show how VATCode values are normalised: "EP 1" becomes EP1 and "pi-1"
  // becomes PI1.
  std::string supplierEndpoint = "EP 1", supplierId = "pi-1";
  std::string customerEndpoint = "EP2", customerId = "PI2";
  // accountAttributes is written verbatim into the start tag of the account's cbc:ID, so a case
  // can change or add scheme attributes.
  std::string account = "BE12 3456", accountAttributes = "schemeName=\"iban\"";
  // Empty leaves out InvoiceTypeCode; 381 makes the invoice a credit note.
  std::string typeCode = "380";
  std::string extra;

  std::string Xml() const {
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " xmlns:cbc=\"urn:cbc\" xmlns:cac=\"urn:cac\">\n";
    if (version) x += "  <cbc:UBLVersionID>2.1</cbc:UBLVersionID>\n";
    if (!customization.empty()) x += "  <cbc:CustomizationID>" + customization + "</cbc:CustomizationID>\n";
    x += "  <cbc:ID>INV-77</cbc:ID>\n";
    if (!typeCode.empty()) x += "  <cbc:InvoiceTypeCode>" + typeCode + "</cbc:InvoiceTypeCode>\n";
    x += extra;
    // The supplier comes before the customer, so their identifiers reach VATCode in that order, as
    // in " PI1 PI2".
    for (const auto& [role, endpoint, id] :
         {std::tuple{"Supplier", supplierEndpoint, supplierId}, std::tuple{"Customer", customerEndpoint, customerId}})
      x += std::string("  <cac:Accounting") + role + "Party><cac:Party><cbc:EndpointID>" + endpoint +
           "</cbc:EndpointID><cac:PartyIdentification><cbc:ID>" + id +
           "</cbc:ID></cac:PartyIdentification></cac:Party></cac:Accounting" + role + "Party>\n";
    x += "  <cac:PaymentMeans><cac:PayeeFinancialAccount><cbc:ID " + accountAttributes + ">" + account +
         "</cbc:ID></cac:PayeeFinancialAccount></cac:PaymentMeans>\n";
    return x + "</" + root + ">\n";
  }
};

std::string AttachmentXml(const std::string& base64) {
  // The first reference carries no attachment, as in real invoices.
  return "  <cac:AdditionalDocumentReference><cbc:ID>first</cbc:ID></cac:AdditionalDocumentReference>\n"
         "  <cac:AdditionalDocumentReference><cbc:ID>pdf</cbc:ID><cac:Attachment>"
         "<cbc:EmbeddedDocumentBinaryObject mimeCode=\"application/pdf\">" +
         base64 + "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>\n";
}

// Counters for libxml2's node hooks: the number of nodes that exist now, and the most that existed
// at once while the hooks were installed.
size_t liveXmlNodes = 0, peakXmlNodes = 0;
void XmlNodeMade(xmlNodePtr) { peakXmlNodes = std::max(peakXmlNodes, ++liveXmlNodes); }
void XmlNodeFreed(xmlNodePtr) { --liveXmlNodes; }

class InvoiceXmlTest : public testing::Test {
 protected:
  // Indexes one file with its own writer; returns Index's result.
  int Index(const std::string& path) {
    // Each call uses a fresh indexer and writer, closed before returning, so the file's document
    // is committed and visible to StoredDocuments right away.
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue_.c_str());
    const int result = indexer.Index(writer, path.c_str());
    indexer.CloseWriter(writer);
    return result;
  }
  // Writes the XML as a file and indexes it; the documents of the catalogue afterwards.
  std::vector<StoredDocument> IndexXml(const std::string& xml, const std::string& name = "invoice.xml") {
    const std::string path = dir_ / name;
    WriteFile(path, xml);
    EXPECT_EQ(Index(path), 1);
    // Returns every document of the fixture's catalogue, including those from earlier calls in the
    // same test.
    return StoredDocuments(catalogue_);
  }
  // The single document of IndexXml.
  StoredDocument OneDocument(const std::string& xml) {
    const auto documents = IndexXml(xml);
    EXPECT_EQ(documents.size(), 1u);
    // Returns a default StoredDocument when there is none, so a caller's Values calls still run
    // after the failed expectation instead of reading past the end.
    return documents.empty() ? StoredDocument{} : documents[0];
  }

  TempDir dir_;
  std::string catalogue_ = dir_ / "cat";
};

TEST_F(InvoiceXmlTest, OnlyInvoiceXmlFileNamesAreRead) {
  // A missing file fails to load: 0 shows that the name passed the test.
  const std::vector<std::pair<std::string, int>> cases = {
      {"invoice.XML", 0},  {"invoice.xml", 0},  {"invoice.Xm", 0}, {"invoice.x", 0},
      {"invoice.pdf", 1},  {"invoice.", 1},     {"invoice", 1},    {"b.xml/c", 1},
      {"invoice.xmls", 1}, {"invoice.xmlx", 1}, {"a.b.xml", 0},    {".xml", 0},
  };
  // As the cases show, the extensions .x and .Xm pass like .xml and .XML, while .xmls, .xmlx, an
  // empty extension and a dot only in a directory name, as in b.xml/c, do not.
  for (const auto& [name, expected] : cases) EXPECT_EQ(Index(dir_ / name), expected) << name;
  // None of the names adds a document, whether it passed the test or not.
  EXPECT_EQ(LSearcher().Count(catalogue_.c_str()), 0);
}

TEST_F(InvoiceXmlTest, BadFilesAddNothing) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"broken.xml", "<Invoice><cbc:ID>1</Invoice>"},
      {"empty.xml", ""},
      {"binary.xml", std::string("\x00\x01\x02\xff", 4)},
  };
  for (const auto& [name, bytes] : files) {
    WriteFile(dir_ / name, bytes);
    // Malformed XML, an empty file and binary bytes each fail to load and return 0.
    EXPECT_EQ(Index(dir_ / name), 0) << name;
  }
  WriteFile(dir_ / "scan.pdf", testsupport::BuildPdf({"text"}));
  // A PDF path returns 1 from this call, yet the count below stays 0: the call adds no document
  // for it.
  EXPECT_EQ(Index(dir_ / "scan.pdf"), 1);
  EXPECT_EQ(LSearcher().Count(catalogue_.c_str()), 0);
}

// An invoice XML file takes several times its size in memory once loaded: one above the
// limit is not loaded at all.
TEST_F(InvoiceXmlTest, XmlAboveTheSizeLimitIsNotLoaded) {
  const std::string head = "<Document><InvoiceInformation><PXRSInformation><StampPX Value=\"PX-1\"/>";
  const std::string tail = "</PXRSInformation></InvoiceInformation></Document>";
  const size_t limit = 64u << 20;
  // The limit is 64 MiB, or 67108864 bytes, and the padding makes large.xml exactly one byte
  // longer than that. small.xml carries the same markup and loads into one document.
  WriteFile(dir_ / "large.xml", head + std::string(limit + 1 - head.size() - tail.size(), ' ') + tail);
  EXPECT_EQ(Index(dir_ / "large.xml"), 0);
  WriteFile(dir_ / "small.xml", head + std::string(1000, ' ') + tail);
  EXPECT_EQ(Index(dir_ / "small.xml"), 1);
  EXPECT_EQ(LSearcher().Count(catalogue_.c_str()), 1);
}

// A link in a folder may point at a file its users cannot read: it is never read through.
TEST_F(InvoiceXmlTest, XmlReachedThroughALinkIsNotLoaded) {
  WriteFile(dir_ / "private.xml",
            "<Document><InvoiceInformation><PXRSInformation><StampPX Value=\"PX-7\"/></PXRSInformation>"
            "</InvoiceInformation></Document>");
  std::filesystem::create_symlink(dir_ / "private.xml", dir_ / "link.xml");
  // The link and its target hold the same invoice. Only the direct path loads, so the refusal
  // comes from reaching the file through the link.
  EXPECT_EQ(Index(dir_ / "link.xml"), 0);
  EXPECT_EQ(Index(dir_ / "private.xml"), 1);
}

TEST_F(InvoiceXmlTest, XmlWithoutAnyKnownPathLoadsButYieldsNoDocument) {
  // IndexXml checks that the file loads; an unknown root gives no document because none of the
  // fields read has a value.
  EXPECT_TRUE(IndexXml("<Order xmlns:cbc=\"urn:cbc\"><cbc:ID>1</cbc:ID><Note>text</Note></Order>").empty());
}

TEST_F(InvoiceXmlTest, ProductXmlStampOnly) {
  const auto document = OneDocument(
      "<Document><InvoiceInformation><PXRSInformation><StampPX Value=\"PX-0042\"/></PXRSInformation>"
      "</InvoiceInformation></Document>");
  // A stamp alone makes a document: the three fields every document carries, then StampPX with the
  // attribute's value.
  EXPECT_EQ(document.Names(), (std::vector<std::string>{"pathUnTokenized", "path", "modificationDate", "StampPX"}));
  EXPECT_EQ(document.Values("StampPX"), std::vector<std::string>{"PX-0042"});
}

TEST_F(InvoiceXmlTest, ProductXmlFields) {
  const auto document = OneDocument(
      "<Document>"
      "<RecognizedText><Content>recognised words</Content></RecognizedText>"
      "<InvoiceInformation>"
      "<RecognizedText>invoice text</RecognizedText>"
      "<UserSubmittedInformation><StampPX Value=\"S1\"/><Type Value=\"PURCHASE\"/>"
      "<VATCode Value=\"be 0123.456.789\"/><VATCode Value=\"BE0123456789\"/><VATCode/>"
      "<AccountNumber Value=\"be71 0961 2345 6769\"/></UserSubmittedInformation>"
      "<VATCode Value=\"IGNORED\"/>"
      "</InvoiceInformation>"
      "<UserStamps><GUID>{guid-1}</GUID><UserDefinedStamp><Id>paid</Id><PredefText>ok</PredefText></UserDefinedStamp>"
      "<UserDefinedStamp><Id>Urgent</Id><PredefText>check</PredefText></UserDefinedStamp></UserStamps>"
      "</Document>");
  EXPECT_EQ(document.Names(), (std::vector<std::string>{"pathUnTokenized", "path", "modificationDate", "content",
                                                        "content", "StampPX", "Type", "StampGuid", "UserStamp",
                                                        "UserStampPredefText", "VATCode", "AccountNumber"}));
  // The two content values come from Document/RecognizedText/Content and
  // InvoiceInformation/RecognizedText, in document order.
  EXPECT_EQ(document.Values("content"), (std::vector<std::string>{"recognised words", "invoice text"}));
  EXPECT_EQ(document.Values("Type"), std::vector<std::string>{"PURCHASE"});
  EXPECT_EQ(document.Values("StampGuid"), std::vector<std::string>{"{guid-1}"});
  // Multi-value fields are upper-cased and joined into one value, each preceded by a space: paid
  // and Urgent give " PAID URGENT".
  EXPECT_EQ(document.Values("UserStamp"), std::vector<std::string>{" PAID URGENT"});
  EXPECT_EQ(document.Values("UserStampPredefText"), std::vector<std::string>{" OK CHECK"});
  // Both written forms normalise to BE0123456789, so the second is dropped. The empty VATCode adds
  // nothing, and the VATCode outside UserSubmittedInformation is not read.
  EXPECT_EQ(document.Values("VATCode"), std::vector<std::string>{" BE0123456789"});
  EXPECT_EQ(document.Values("AccountNumber"), std::vector<std::string>{" BE71096123456769"});
}

TEST_F(InvoiceXmlTest, CreditNoteTypes) {
  struct Case {
    std::string xml;
    std::vector<std::string> types;
  };
  // The document type is compared without letter case, as sale_credit_note shows. A Type from
  // PXRSInformation takes the place of the credit-note mark. A type code of 381, or a CreditNote
  // element, also marks a credit note.
  const Case cases[] = {
      {"<D><InvoiceInformation><DocumentInformations><DocumentType>Purchase_Credit_Note</DocumentType>"
       "</DocumentInformations></InvoiceInformation></D>",
       {"$CREDITNOTE$"}},
      {"<D><InvoiceInformation><DocumentInformations><UserSubmitted><DocumentType>sale_credit_note</DocumentType>"
       "</UserSubmitted></DocumentInformations></InvoiceInformation></D>",
       {"$CREDITNOTE$"}},
      // A document type that passed the credit-note test and carries a Value adds a second Type.
      {"<D><InvoiceInformation><DocumentInformations><DocumentType Value=\"CN\">SALE_CREDIT_NOTE</DocumentType>"
       "</DocumentInformations></InvoiceInformation></D>",
       {"$CREDITNOTE$", "CN"}},
      {"<D><InvoiceInformation><DocumentInformations><DocumentType>PURCHASE_INVOICE</DocumentType>"
       "</DocumentInformations></InvoiceInformation></D>",
       {}},
      {"<D><InvoiceInformation><PXRSInformation><Type Value=\"T\"/></PXRSInformation>"
       "<DocumentInformations><DocumentType>SALE_CREDIT_NOTE</DocumentType></DocumentInformations>"
       "</InvoiceInformation></D>",
       {"T"}},
      {"<D xmlns:cbc=\"urn:cbc\"><cbc:InvoiceTypeCode>381</cbc:InvoiceTypeCode></D>", {"$CREDITNOTE$"}},
      {"<D "
       "xmlns:cbc=\"urn:cbc\"><cbc:InvoiceTypeCode>380</cbc:InvoiceTypeCode><UserStamps><GUID>g</GUID></UserStamps></"
       "D>",
       {}},
      {"<D><CreditNote/><UserStamps><GUID>g</GUID></UserStamps></D>", {"$CREDITNOTE$"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    TempDir dir;
    const std::string path = dir / "f.xml";
    WriteFile(path, c.xml);
    const std::string catalogue = dir / "cat";
    EXPECT_EQ(IndexIntoNewCatalogue(path, catalogue), 1);
    const auto documents = StoredDocuments(catalogue);
    // A document is expected only when a Type is expected or the XML holds a GUID stamp. The
    // PURCHASE_INVOICE case has neither and gives none.
    ASSERT_EQ(documents.size(), c.types.empty() && c.xml.find("GUID") == std::string::npos ? 0u : 1u);
    if (!documents.empty()) {
      EXPECT_EQ(documents[0].Values("Type"), c.types);
    }
  }
}

TEST_F(InvoiceXmlTest, UblInvoiceTypeCode381IsACreditNote) {
  Ubl ubl;
  ubl.typeCode = "381";
  EXPECT_EQ(OneDocument(ubl.Xml()).Values("Type"), std::vector<std::string>{"$CREDITNOTE$"});
}

// Which identifiers feed VATCode and how the account's scheme is tested tell the dialect.
TEST_F(InvoiceXmlTest, DialectDecision) {
  struct Case {
    const char* name;
    Ubl ubl;
    std::vector<std::string> vat;
    std::vector<std::string> account;
  };
  // Builds a Ubl from the defaults with one change, so each case differs from plain UBL only in
  // what it names.
  const auto with = [](auto change) {
    Ubl u;
    change(u);
    return u;
  };
  // The party identifiers give " PI1 PI2" for plain UBL and the endpoints give " EP1 EP2" for BIS
  // 5a and e-FFF. The account "BE12 3456" normalises to " BE123456". An empty list means the field
  // is absent.
  const std::vector<std::string> byPartyId = {" PI1 PI2"}, byEndpoint = {" EP1 EP2"}, iban = {" BE123456"};
  // The root name is compared without letter case, the customization identifier exactly. Plain UBL
  // needs schemeName iban on the account, BIS 5a also takes schemeID IBAN, and a schemeName other
  // than iban overrides it.
  const Case cases[] = {
      {"plain UBL", Ubl{}, byPartyId, iban},
      {"root name ignores case", with([](Ubl& u) { u.root = "INVOICE"; }), byPartyId, iban},
      {"BIS 5a invoice", with([&](Ubl& u) { u.customization = kBis5aInvoice; }), byEndpoint, iban},
      {"BIS 5a credit note id", with([&](Ubl& u) { u.customization = kBis5aCreditNote; }), byEndpoint, iban},
      {"e-FFF 3.0", with([&](Ubl& u) { u.customization = std::string(kBis5aInvoice) + kEfff; }), byEndpoint, iban},
      {"e-FFF 3.0 credit note id", with([&](Ubl& u) { u.customization = std::string(kBis5aCreditNote) + kEfff; }),
       byEndpoint, iban},
      {"identifier compared exactly", with([&](Ubl& u) { u.customization = std::string(kBis5aInvoice) + ":x"; }),
       byPartyId, iban},
      {"identifier letter case counts", with([](Ubl& u) {
         u.customization =
             "URN:WWW.CENBII.EU:TRANSACTION:BIITRNS010:VER2.0:EXTENDED:URN:WWW.PEPPOL.EU:BIS:PEPPOL5A:VER2.0";
       }),
       byPartyId, iban},
      {"scheme id counts for BIS 5a only", with([&](Ubl& u) {
         u.customization = kBis5aInvoice;
         u.accountAttributes = "schemeID=\"IBAN\"";
       }),
       byEndpoint, iban},
      {"plain UBL wants a scheme name", with([](Ubl& u) { u.accountAttributes = "schemeID=\"IBAN\""; }), byPartyId, {}},
      {"scheme name wins over scheme id",
       with([&](Ubl& u) {
         u.customization = kBis5aInvoice;
         u.accountAttributes = "schemeName=\"BBAN\" schemeID=\"IBAN\"";
       }),
       byEndpoint,
       {}},
      {"no UBL version: product XML",
       with([](Ubl& u) {
         // Type code 381 still gives a Type here, so the file yields the single document the loop
         // asserts. That document has neither VATCode nor AccountNumber.
         u.version = false;
         u.typeCode = "381";
       }),
       {},
       {}},
      {"other root: product XML",
       with([](Ubl& u) {
         u.root = "Invoices";
         u.typeCode = "381";
       }),
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir / "f.xml";
    WriteFile(path, c.ubl.Xml());
    const std::string catalogue = dir / "cat";
    LIndexer indexer;
    void* writer = indexer.GetWriter(catalogue.c_str());
    indexer.Index(writer, path.c_str());
    indexer.CloseWriter(writer);
    const auto documents = StoredDocuments(catalogue);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].Values("VATCode"), c.vat);
    EXPECT_EQ(documents[0].Values("AccountNumber"), c.account);
  }
}

TEST_F(InvoiceXmlTest, VatCodeValuesContainedInTheTextSoFarAreSkipped) {
  Ubl ubl;
  ubl.customization = kBis5aInvoice;
  // The supplier endpoint normalises to XX1234. The customer's identical XX1234 is already
  // contained in the text gathered so far, so only one value remains.
  ubl.supplierEndpoint = "xx 12.34";
  ubl.customerEndpoint = "XX1234";
  EXPECT_EQ(OneDocument(ubl.Xml()).Values("VATCode"), std::vector<std::string>{" XX1234"});
}

TEST_F(InvoiceXmlTest, UserStampMultiValueRules) {
  // The opening "<" is added where the prefix is used below.
  const std::string prefix = "cac:AdditionalDocumentReference><cac:Attachment><PellavoxInformations><UserStamps>";
  struct Case {
    std::vector<std::string> ids;
    std::string expected;
  };
  // abc then ABCD gives " ABC ABCD", since ABCD is not within " ABC". ABCD then abc gives " ABCD",
  // since ABC is within it. The empty id is skipped, and X repeats x.
  const Case cases[] = {{{"abc", "ABCD"}, " ABC ABCD"}, {{"ABCD", "abc"}, " ABCD"}, {{"", "x", "X"}, " X"}};
  for (const Case& c : cases) {
    std::string stamps;
    for (const std::string& id : c.ids) stamps += "<UserDefinedStamp><Id>" + id + "</Id></UserDefinedStamp>";
    Ubl ubl;
    ubl.extra = "<" + prefix + stamps +
                "</UserStamps></PellavoxInformations></cac:Attachment></cac:AdditionalDocumentReference>";
    TempDir dir;
    WriteFile(dir / "f.xml", ubl.Xml());
    LIndexer indexer;
    void* writer = indexer.GetWriter((dir / "cat").c_str());
    indexer.Index(writer, (dir / "f.xml").c_str());
    indexer.CloseWriter(writer);
    const auto documents = StoredDocuments(dir / "cat");
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].Values("UserStamp"), std::vector<std::string>{c.expected});
  }
}

// A file of many distinct stamps: the field takes the first ones, up to its bound.
TEST_F(InvoiceXmlTest, UserStampsAreBoundedPerDocument) {
  std::string stamps;
  // Every id from s100000 upward has seven characters, so none lies inside another. The
  // containment rule can drop none of them, only the bound can.
  for (int i = 0; i < 3000; ++i)
    stamps += "<UserDefinedStamp><Id>s" + std::to_string(100000 + i) + "</Id></UserDefinedStamp>";
  Ubl ubl;
  ubl.extra = "<cac:AdditionalDocumentReference><cac:Attachment><PellavoxInformations><UserStamps>" + stamps +
              "</UserStamps></PellavoxInformations></cac:Attachment></cac:AdditionalDocumentReference>";
  const auto values = OneDocument(ubl.Xml()).Values("UserStamp");
  ASSERT_EQ(values.size(), 1u);
  size_t count = 0;
  for (const char c : values[0]) count += c == ' ';
  // Each kept value brings one space, so 1000 spaces mean 1000 of the 3000 stamps were kept. The
  // next check shows they are the first ones in file order.
  EXPECT_EQ(count, 1000u);
  EXPECT_EQ(values[0].rfind(" S100000 S100001", 0), 0u);
}

// Elements the index never reads take no memory: the XML nodes alive while a file of
// thousands of them is indexed stay few, and the content of the invoice is still all there.
TEST_F(InvoiceXmlTest, ElementsTheIndexNeverReadsTakeNoNodes) {
  Ubl ubl;
  // Ten thousand notes make tens of thousands of elements and text nodes, far above the peak
  // allowed below.
  for (int i = 0; i < 10000; ++i) ubl.extra += "<cac:Note><cbc:Line>n</cbc:Line><a/></cac:Note>";
  liveXmlNodes = peakXmlNodes = 0;
  // The previous hooks are saved and put back right after indexing, so the counting covers this
  // one indexing only.
  const xmlRegisterNodeFunc made = xmlRegisterNodeDefault(XmlNodeMade);
  const xmlDeregisterNodeFunc freed = xmlDeregisterNodeDefault(XmlNodeFreed);
  const StoredDocument document = OneDocument(ubl.Xml());
  xmlRegisterNodeDefault(made);
  xmlDeregisterNodeDefault(freed);
  EXPECT_LT(peakXmlNodes, 1000u);
  const auto content = document.Values("content");
  ASSERT_EQ(content.size(), 1u);
  // The count of 10000 shows that every note line reached the content and that nothing else in
  // this invoice adds a lowercase n.
  EXPECT_EQ(std::count(content[0].begin(), content[0].end(), 'n'), 10000);
}

// A field text beyond the text budget is cut on a character boundary: its first words are
// found, the words after the cut are not.
TEST_F(InvoiceXmlTest, FieldTextIsCutAtTheTextBudget) {
  // After this start the text grows in 6-byte steps of "ab€ " until it passes the budget, so the
  // cut falls inside that run and before lastword.
  std::string text = "a firstword ";
  while (text.size() <= indexmill::kMaxFieldTextBytes) text += "ab\xE2\x82\xAC ";  // a 3-byte character
  text += "lastword";
  Ubl ubl;
  ubl.extra = "<cbc:Note>" + text + "</cbc:Note>";
  struct Case {
    const char* name;
    std::string xml;
  };
  const Case cases[] = {
      {"product recognised text",
       "<Document><RecognizedText><Content>" + text + "</Content></RecognizedText></Document>"},
      {"UBL children text", ubl.Xml()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's catalogue is removed before each case, so OneDocument sees this case's
    // document only.
    std::filesystem::remove_all(catalogue_);
    std::string content;
    for (const std::string& value : OneDocument(c.xml).Values("content"))
      if (value.find("firstword") != std::string::npos) content = value;
    // The kept text is at most the budget and within 8 bytes of it.
    EXPECT_LE(content.size(), indexmill::kMaxFieldTextBytes);
    EXPECT_GT(content.size(), indexmill::kMaxFieldTextBytes - 8);
    // In UBL the note follows other child text, so the comparison starts where "a firstword "
    // begins. It checks that the kept bytes from there are the field text's own first bytes.
    const size_t start = content.find("a firstword ");
    ASSERT_NE(start, std::string::npos);
    EXPECT_TRUE(text.compare(0, content.size() - start, content, start) == 0) << "not a prefix of the field text";
    EXPECT_EQ(SearchPaths("firstword", catalogue_).size(), 1u);
    EXPECT_TRUE(SearchPaths("lastword", catalogue_).empty());
  }
}

TEST_F(InvoiceXmlTest, EmbeddedPdfPagesBecomeTheFirstContent) {
  Ubl ubl;
  ubl.extra = AttachmentXml(Base64(testsupport::BuildPdf({"P1", "P2"})));
  const auto document = OneDocument(ubl.Xml());
  const auto content = document.Values("content");
  ASSERT_EQ(content.size(), 2u);
  // The pages' text is joined by a space and forms its own first content value. The second value
  // holds the root's children text without the base64 of the reference.
  EXPECT_EQ(content[0], "P1 P2");
  EXPECT_NE(content[1].find("INV-77"), std::string::npos) << "the root's children";
  EXPECT_EQ(content[1].find("P1"), std::string::npos) << "references are left out";
  EXPECT_EQ(SearchPaths("p2", catalogue_), std::vector<std::string>{dir_ / "invoice.xml"});
}

// A stop does not wait for an attached PDF on which the reader hangs (the reader's test
// switch): the reading ends at once, and the invoice is not catalogued without its text.
TEST_F(InvoiceXmlTest, AStopEndsAHangingAttachedPdfAndLeavesItsInvoice) {
  testsupport::ScopedEnv env;
  env.Set("PDFTEXTKIT_READER_TEST_FAULTS", "1");
  env.Set("VELTRANE_PDF_TIME_LIMIT", "600");
  Ubl ubl;
  ubl.extra = AttachmentXml(Base64(testsupport::BuildPdf({"reader-hang okapi"})));
  WriteFile(dir_ / "hanging.xml", ubl.Xml());
  LIndexer indexer;
  void* writer = indexer.GetWriter(catalogue_.c_str());
  int result = -1;
  // Index runs on a thread because the reader hangs. The main thread waits up to 60 seconds for a
  // hanging reader of this process, then calls CancelPdfReading, which must make Index return.
  std::thread indexing([&] { result = indexer.Index(writer, (dir_ / "hanging.xml").c_str()); });
  const bool hung = testsupport::WaitFor([] { return HangingReaders() > 0; }, std::chrono::seconds(60));
  LIndexer::CancelPdfReading();
  indexing.join();
  // Reading resumes and the environment is restored before the second Index, so that reading runs
  // without the test switch set.
  LIndexer::ResumePdfReading();
  env.Restore();
  EXPECT_TRUE(hung);
  EXPECT_EQ(result, 0) << "the invoice is left for later";
  // Once reading resumes, the same invoice is read whole.
  EXPECT_EQ(indexer.Index(writer, (dir_ / "hanging.xml").c_str()), 1);
  indexer.CloseWriter(writer);
  EXPECT_EQ(SearchPaths("okapi", catalogue_), std::vector<std::string>{dir_ / "hanging.xml"});
}

TEST_F(InvoiceXmlTest, EmbeddedPdfsAreReadAfterThePdfLibraryIsRenewed) {
  Ubl ubl;
  ubl.extra = AttachmentXml(Base64(testsupport::BuildPdf({"renewed"})));
  WriteFile(dir_ / "a.xml", ubl.Xml());
  WriteFile(dir_ / "b.xml", ubl.Xml());
  LIndexer indexer;
  indexer.FlushIndexer();  // no instance yet: nothing to renew
  void* writer = indexer.GetWriter(catalogue_.c_str());
  EXPECT_EQ(indexer.Index(writer, (dir_ / "a.xml").c_str()), 1);
  // FlushIndexer runs between the two files, and the second embedded PDF must still be read, so
  // both files are found by its word.
  indexer.FlushIndexer();
  EXPECT_EQ(indexer.Index(writer, (dir_ / "b.xml").c_str()), 1);
  indexer.CloseWriter(writer);
  EXPECT_EQ(SearchPaths("renewed", catalogue_), (std::vector<std::string>{dir_ / "a.xml", dir_ / "b.xml"}));
}

// A bad attachment costs its own text only: the other fields are still gathered.
TEST_F(InvoiceXmlTest, BadAttachmentsLoseOnlyTheirText) {
  testsupport::PdfOptions locked;
  locked.passwordProtected = true;
  const std::string pdf = testsupport::BuildPdf({"secret"});
  // The cases are invalid base64, base64 of bytes that are not a PDF, half of a PDF, a
  // password-protected PDF and an empty element.
  const std::vector<std::pair<const char*, std::string>> attachments = {
      {"malformed base64", "!!!*** not base64 at all ***"},
      {"not a PDF", Base64("PDF Test")},
      {"truncated PDF", Base64(pdf.substr(0, pdf.size() / 2))},
      {"password", Base64(testsupport::BuildPdf({"secret"}, locked))},
      {"empty", ""},
  };
  for (const auto& [name, base64] : attachments) {
    SCOPED_TRACE(name);
    Ubl ubl;
    ubl.extra = AttachmentXml(base64);
    TempDir dir;
    WriteFile(dir / "f.xml", ubl.Xml());
    LIndexer indexer;
    void* writer = indexer.GetWriter((dir / "cat").c_str());
    EXPECT_EQ(indexer.Index(writer, (dir / "f.xml").c_str()), 1);
    indexer.CloseWriter(writer);
    const auto documents = StoredDocuments(dir / "cat");
    ASSERT_EQ(documents.size(), 1u);
    // The one content value is the root's children text with no PDF text, and VATCode is gathered
    // as usual.
    EXPECT_EQ(documents[0].Values("content").size(), 1u);
    EXPECT_EQ(documents[0].Values("VATCode"), std::vector<std::string>{" PI1 PI2"});
  }
}

// Untrusted XML: entity expansion, external entities and deep nesting are no threat.
TEST_F(InvoiceXmlTest, HostileXmlIsHarmless) {
  // Each of l1 to l9 is ten references to the entity before it, so l9 in full would be 10^9 copies
  // of "lol", or 3×10^9 bytes. The 10000-byte content bound below shows it is not expanded in
  // full.
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE D [\n<!ENTITY l0 \"lol\">\n";
  for (int i = 1; i < 10; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
      std::string s;
      for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
      return s;
    }() + "\">\n";
  laughs += "]>\n<D><InvoiceInformation><RecognizedText>&l9;</RecognizedText></InvoiceInformation></D>\n";

  const std::string secret = dir_ / "secret.txt";
  WriteFile(secret, "TOPSECRET");
  // The external entity names a file this test wrote. Its word must appear in no content and in no
  // search.
  const std::string external = "<?xml version=\"1.0\"?>\n<!DOCTYPE D [<!ENTITY x SYSTEM \"file://" + secret +
                               "\">]>\n<D><InvoiceInformation><RecognizedText>a &x; b</RecognizedText>"
                               "</InvoiceInformation></D>\n";
  std::string deep;
  // 200000 nested n elements surround one word, and deep.xml must still give a document found by
  // that word.
  for (int i = 0; i < 200000; ++i) deep += "<n>";
  deep += "deep";
  for (int i = 0; i < 200000; ++i) deep += "</n>";
  deep = "<D><InvoiceInformation><RecognizedText>" + deep + "</RecognizedText></InvoiceInformation></D>";

  for (const auto& [name, xml] : std::vector<std::pair<std::string, std::string>>{
           {"laughs.xml", laughs}, {"external.xml", external}, {"deep.xml", deep}}) {
    WriteFile(dir_ / name, xml);
    // Index's result is not checked: the outcome is judged only by what reaches the catalogue.
    Index(dir_ / name);
  }
  for (const StoredDocument& document : StoredDocuments(catalogue_)) {
    for (const std::string& content : document.Values("content")) {
      EXPECT_LT(content.size(), 10000u);
      EXPECT_EQ(content.find("TOPSECRET"), std::string::npos);
    }
  }
  EXPECT_TRUE(SearchPaths("topsecret", catalogue_).empty());
  EXPECT_EQ(SearchPaths("deep", catalogue_), std::vector<std::string>{dir_ / "deep.xml"});
}

TEST_F(InvoiceXmlTest, DirectoryIndexingTakesInvoiceXmlFilesAndRecursesOnlyOnOne) {
  const std::string tree = dir_ / "tree";
  const std::string stamp =
      "<D><InvoiceInformation><PXRSInformation><StampPX Value=\"S\"/></PXRSInformation></InvoiceInformation></D>";
  WriteFile(tree + "/a.xml", stamp);
  WriteFile(tree + "/b.pdf", testsupport::BuildPdf({"pdf"}));
  WriteFile(tree + "/sub/c.XML", stamp);
  // sub/loop points back at the tree, a cycle that a recursive walk could follow without end.
  std::filesystem::create_directory_symlink(tree, tree + "/sub/loop");
  // Only recurse 1 descends; 0 and 2 both give a.xml alone. With 1, c.XML is found once and the
  // cycle adds no path. b.pdf has no StampPX field.
  for (const int recurse : {0, 2, 1}) {
    TempDir dir;
    LIndexer indexer;
    void* writer = indexer.GetWriter((dir / "cat").c_str());
    indexer.Index(writer, tree.c_str(), recurse);
    indexer.CloseWriter(writer);
    const std::vector<std::string> expected = recurse == 1
                                                  ? std::vector<std::string>{tree + "/a.xml", tree + "/sub/c.XML"}
                                                  : std::vector<std::string>{tree + "/a.xml"};
    EXPECT_EQ(SearchPaths("StampPX:s", dir / "cat"), expected) << recurse;
  }
  LIndexer indexer;
  void* writer = indexer.GetWriter((dir_ / "cat").c_str());
  // Nothing is checked: a directory that does not exist must only not crash the call.
  indexer.Index(writer, (dir_ / "no such dir").c_str(), 1);
  indexer.CloseWriter(writer);
}

// The public sample invoices, read where they are.
TEST(InvoiceSamplesTest, FieldsOfRealInvoices) {
  const std::string samples = SharedDir() + "/testdata/invoices/";
  // Without the sample directory the test is skipped rather than failed.
  if (!std::filesystem::is_directory(samples))
    GTEST_SKIP() << "the sample invoices are not beside this clone: " << samples;
  struct Case {
    const char* file;
    bool document;
    std::vector<std::string> vat, account;
    const char* contentHolds;  // in some content field
  };
  // For cases with document false, the loop checks only that Index returned 1 and that the
  // catalogue stayed empty.
  const Case cases[] = {
      {"T10-0041-valid-profile05.xml", true, {" 123456789 987654321"}, {" NO9386011117947"}, "TOSL108"},
      {"T10-0016-Valuta-EUR_Warn.xml", true, {" 123456789"}, {" NO9386011117947"}, "1001776522"},
      {"T14-0009-valid.xml", false, {}, {}, nullptr},  // root CreditNote: none of the paths
      {"efff_BE0827405743_V01-15000001-1.xml", true, {}, {}, "Testcase 1"},
      {"UBLBE_BE0000000196_V01-15000001.xml", true, {}, {}, "V01/15000001"},
      {"SI-UBL-INV-1.2-ok-full-multiple-currencies.xml", true, {" 4035811991014"}, {}, "A PDF document."},
      {"UBL-Invoice-2.1-Example.xml", true, {" SUPP123 345KS5324"}, {}, "TOSL108"},
      {"UBL-CreditNote-2.1-Example.xml", false, {}, {}, nullptr},
      {"UBL-Invoice-2.0-Example-NS1.xml", false, {}, {}, nullptr},
      {"base-example.xml", false, {}, {}, nullptr},
      {"base-creditnote-correction.xml", false, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    LIndexer indexer;
    void* writer = indexer.GetWriter((dir / "cat").c_str());
    EXPECT_EQ(indexer.Index(writer, (samples + c.file).c_str()), 1);
    indexer.CloseWriter(writer);
    const auto documents = StoredDocuments(dir / "cat");
    ASSERT_EQ(documents.size(), c.document ? 1u : 0u);
    if (!c.document) continue;
    EXPECT_EQ(documents[0].Values("VATCode"), c.vat);
    EXPECT_EQ(documents[0].Values("AccountNumber"), c.account);
    bool found = false;
    // The expected text may appear in any of the content values, so the loop searches them all.
    for (const std::string& content : documents[0].Values("content"))
      found = found || content.find(c.contentHolds) != std::string::npos;
    EXPECT_TRUE(found) << c.contentHolds;
  }
}

}  // namespace
