// The XML DOM: literal prefixed names, first match in document order, untrusted input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/xmldom.h"

using platform::xml::Document;
using platform::xml::Node;

TEST(XmlDomTest, SelectSingleNodeIsFirstMatchOfWholePath) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml(
      "<Invoice xmlns:cac='urn:a' xmlns:cbc='urn:b'>\n"
      "  <cac:AdditionalDocumentReference><cbc:ID>ref-1</cbc:ID></cac:AdditionalDocumentReference>\n"
      "  <cac:AdditionalDocumentReference><cbc:ID>ref-2</cbc:ID>\n"
      "    <cac:Attachment><cbc:EmbeddedDocumentBinaryObject mimeCode='application/pdf'>QUJD</cbc:EmbeddedDocumentBinaryObject></cac:Attachment>\n"
      "  </cac:AdditionalDocumentReference>\n"
      "</Invoice>"));
  const Node root = doc.DocumentElement();
  EXPECT_EQ(root.Name(), "Invoice");
  EXPECT_EQ(root.TypeName(), "element");
  ASSERT_EQ(root.Children().size(), 2u) << "formatting white space is not a child";

  // The first reference has no attachment: the path must reach the second one.
  const Node pdf = root.SelectSingleNode("cac:AdditionalDocumentReference/cac:Attachment/cbc:EmbeddedDocumentBinaryObject");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf.Text(), "QUJD");
  EXPECT_EQ(pdf.Attribute("mimeCode"), "application/pdf");
  EXPECT_EQ(pdf.Attribute("missing"), "");
  EXPECT_EQ(pdf.Parent().Name(), "cac:Attachment");

  EXPECT_EQ(root.SelectNodes("cac:AdditionalDocumentReference/cbc:ID").size(), 2u);
  EXPECT_EQ(doc.Root().SelectSingleNode("/Invoice/cac:AdditionalDocumentReference/cbc:ID").Text(), "ref-1");
  EXPECT_FALSE(root.SelectSingleNode("cac:Nothing"));
  EXPECT_FALSE(root.SelectSingleNode("[[bad"));
  EXPECT_EQ(root.SelectSingleNode("cac:AdditionalDocumentReference").Text(), "ref-1");
}

TEST(XmlDomTest, UntrustedInputIsNotExpanded) {
  Document doc;
  // Entities are never defined from a DTD, so a "billion laughs" expands to nothing.
  const bool loaded = doc.LoadXml(
      "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;'>"
      "<!ENTITY ext SYSTEM 'file:///etc/passwd'>]><r>&b;&ext;</r>");
  if (loaded) {
    EXPECT_EQ(doc.DocumentElement().Text().Find("aaaaa"), -1);
    EXPECT_EQ(doc.DocumentElement().Text().Find("root:"), -1);
  }
  EXPECT_FALSE(doc.LoadXml("<r><unclosed></r>"));
  EXPECT_FALSE(doc.ParseError().IsEmpty());
  EXPECT_FALSE(doc.Load("/nonexistent/file.xml"));
  EXPECT_FALSE(doc.Load("/tmp")) << "a directory is not a document";

  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<a>";
  deep += "x";
  for (int i = 0; i < 20000; ++i) deep += "</a>";
  ASSERT_TRUE(doc.LoadXml(deep));
  EXPECT_EQ(doc.DocumentElement().Text(), "x");
}

TEST(XmlDomTest, WritesWithoutDeclarationOrWhiteSpace) {
  Document doc;
  Node root = doc.CreateElement("PXIndexingConfig");
  doc.AppendChild(root);
  Node child = doc.CreateElement("PathLogs");
  child.SetText("/var/log/a & b.log");
  root.AppendChild(child);
  Node later = doc.CreateElement("Priority");
  root.AppendChild(later);
  later.SetText("HIGH");  // a handle stays usable after it is appended
  EXPECT_EQ(doc.ToString(), "<PXIndexingConfig><PathLogs>/var/log/a &amp; b.log</PathLogs><Priority>HIGH</Priority></PXIndexingConfig>");

  const auto path = std::filesystem::temp_directory_path() / "xmldom-test.xml";
  ASSERT_TRUE(doc.Save(path.c_str()));
  Document back;
  ASSERT_TRUE(back.Load(path.c_str()));
  EXPECT_EQ(back.DocumentElement().SelectSingleNode("PathLogs").Text(), "/var/log/a & b.log");
  std::filesystem::remove(path);
}
