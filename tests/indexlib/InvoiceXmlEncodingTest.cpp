// Invoice XML written by Windows programs: the declared character set is decoded, so
// accented words are catalogued as they read and found by a search.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogueFixture.h"
#include "indexlib/Indexmill.h"
#include "support/InvoiceXml.h"
#include "support/Recode.h"

using namespace indexlib_test;

TEST(InvoiceXmlEncodingTest, AWindows1252InvoiceIsFoundByAnAccentedWord) {
  testsupport::UblInvoice invoice;
  invoice.number = "F-2026-118";
  invoice.note = "Fournitures livrées à la Société Générale, 12 € de frais";
  std::string xml = testsupport::UblInvoiceXml(invoice);
  const std::string declaration = "encoding=\"UTF-8\"";
  // The generated XML declares UTF-8. Swapping the declaration and re-encoding the bytes as
  // windows-1252 makes each accented letter and the euro sign a single byte. Finding the UTF-8
  // phrase in the stored content therefore shows that the declared set was decoded.
  xml.replace(xml.find(declaration), declaration.size(), "encoding=\"windows-1252\"");

  TempDir dir;
  const std::string path = dir / "facture.xml";
  WriteFile(path, testsupport::FromUtf8(xml, "windows-1252"));
  const std::string catalogue = dir / "cat";
  EXPECT_EQ(IndexIntoNewCatalogue(path, catalogue), 1);

  const auto documents = StoredDocuments(catalogue);
  ASSERT_EQ(documents.size(), 1u);
  const auto content = documents[0].Values("content");
  ASSERT_EQ(content.size(), 1u);
  EXPECT_NE(content[0].find("livrées à la Société Générale, 12 €"), std::string::npos) << content[0];
  // The note writes Société with a capital letter, so a lower-case query must still find it.
  EXPECT_EQ(SearchPaths("société", catalogue), std::vector<std::string>{path});
  EXPECT_EQ(SearchPaths("livrées", catalogue), std::vector<std::string>{path});
}
