// The XML DOM: literal prefixed names, first match in document order, every declared
// encoding decoded to UTF-8, anything not well-formed refused, untrusted input harmless.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/xmldom.h"
#include "support/Files.h"
#include "support/Recode.h"
#include "support/TempDir.h"

using platform::xml::Document;
using platform::xml::Node;

namespace {

using testsupport::FromUtf8;
using testsupport::WriteFile;

}  // namespace

// Of the two references only the second has an Attachment, so the search has to go through every
// match of each step, not only the first.
TEST(XmlDomTest, SelectSingleNodeIsFirstMatchOfWholePath) {
  Document doc;
  ASSERT_TRUE(
      doc.LoadXml("<Invoice xmlns:cac='urn:a' xmlns:cbc='urn:b'>\n"
                  "  <cac:AdditionalDocumentReference><cbc:ID>ref-1</cbc:ID></cac:AdditionalDocumentReference>\n"
                  "  <cac:AdditionalDocumentReference><cbc:ID>ref-2</cbc:ID>\n"
                  "    <cac:Attachment><cbc:EmbeddedDocumentBinaryObject "
                  "mimeCode='application/pdf'>QUJD</cbc:EmbeddedDocumentBinaryObject></cac:Attachment>\n"
                  "  </cac:AdditionalDocumentReference>\n"
                  "</Invoice>"));
  const Node root = doc.DocumentElement();
  EXPECT_EQ(root.Name(), "Invoice");
  EXPECT_EQ(root.TypeName(), "element");
  // Two AdditionalDocumentReference elements; the line breaks and indentation between them give no
  // nodes.
  ASSERT_EQ(root.Children().size(), 2u) << "formatting white space is not a child";

  // The first reference has no attachment: the path must reach the second one.
  const Node pdf =
      root.SelectSingleNode("cac:AdditionalDocumentReference/cac:Attachment/cbc:EmbeddedDocumentBinaryObject");
  ASSERT_TRUE(pdf);
  EXPECT_EQ(pdf.Text(), "QUJD");
  EXPECT_EQ(pdf.Attribute("mimeCode"), "application/pdf");
  // A missing attribute reads as the empty string.
  EXPECT_EQ(pdf.Attribute("missing"), "");
  EXPECT_EQ(pdf.Parent().Name(), "cac:Attachment");

  // Both references have a cbc:ID, so the whole path matches twice.
  EXPECT_EQ(root.SelectNodes("cac:AdditionalDocumentReference/cbc:ID").size(), 2u);
  // From the document node, a leading slash makes the document element the path's first step.
  EXPECT_EQ(doc.Root().SelectSingleNode("/Invoice/cac:AdditionalDocumentReference/cbc:ID").Text(), "ref-1");
  EXPECT_FALSE(root.SelectSingleNode("cac:Nothing"));
  // A malformed path gives a null node instead of an error.
  EXPECT_FALSE(root.SelectSingleNode("[[bad"));
  // The first reference's text is the text of its descendants, and its only text is ref-1.
  EXPECT_EQ(root.SelectSingleNode("cac:AdditionalDocumentReference").Text(), "ref-1");
}

// A path selects only through steps that are XML names, plain ASCII ones or not.
TEST(XmlDomTest, PathsOfStepsThatAreNoNamesSelectNothing) {
  Document doc;
  ASSERT_TRUE(doc.LoadXml(
      "<r "
      "xmlns:p='urn:p'><a><b.c-d_1>x</b.c-d_1></a><p:e>y</p:e><_f>z</_f><\xc3\xa9t\xc3\xa9>w</\xc3\xa9t\xc3\xa9></r>"));
  const Node root = doc.DocumentElement();
  for (const char* path : {"a/b.c-d_1", "p:e", "_f", "\xc3\xa9t\xc3\xa9"})
    EXPECT_TRUE(root.SelectSingleNode(path)) << path;
  // Each of these breaks the step rule: an empty step or trailing slash, a start with a digit,
  // hyphen or dot, an empty prefix or local part, a second colon, spaces, a wildcard, a parent
  // step or a predicate.
  for (const char* path : {"", "a//b.c-d_1", "a/", "/", "1a", "-a", ".a", "a:", ":e", "p:e:f", "p::e", "a b", " a",
                           "a ", "*", "..", "a[1]", "a/b.c-d_1/"})
    EXPECT_FALSE(root.SelectSingleNode(path)) << "'" << path << "'";
}

TEST(XmlDomTest, NamesAreComparedLiterallyWithTheirPrefixes) {
  Document doc;
  ASSERT_TRUE(
      doc.LoadXml("<Invoice xmlns='urn:inv' xmlns:cbc='urn:b' xmlns:other='urn:b'>"
                  "<other:ID other:scheme='s1'>by another prefix</other:ID><cbc:ID cbc:scheme='s2'>by its own</cbc:ID>"
                  "<Note xmlns:cbc='urn:elsewhere'><cbc:ID>rebound</cbc:ID></Note></Invoice>"));
  const Node root = doc.DocumentElement();
  EXPECT_EQ(root.Name(), "Invoice") << "a default namespace adds no prefix";
  // other:ID is bound to the same URI as cbc:ID, yet only the literal prefix text counts, so the
  // second element is found.
  EXPECT_EQ(root.SelectSingleNode("cbc:ID").Text(), "by its own");
  EXPECT_EQ(root.SelectSingleNode("cbc:ID").Attribute("cbc:scheme"), "s2");
  // The attribute is named cbc:scheme, and its bare local name does not find it.
  EXPECT_FALSE(root.SelectSingleNode("cbc:ID").HasAttribute("scheme"));
  // The inner Note binds cbc to another URI, and the literal name still matches.
  EXPECT_EQ(root.SelectSingleNode("Note/cbc:ID").Text(), "rebound");
  // No element is named ID without a prefix.
  EXPECT_EQ(root.SelectNodes("ID").size(), 0u);
  // Namespace declarations read back as ordinary attributes.
  EXPECT_EQ(root.Attribute("xmlns:cbc"), "urn:b");
  EXPECT_EQ(doc.Root().SelectNodes("/Invoice/other:ID").size(), 1u);
}

// Every file as a Windows program may write it: the declared encodings crossed with the
// ways a file fails to be well-formed, and hostile input. A row that loads must give its
// text as UTF-8; any other row must not load at all.
TEST(XmlDomTest, ReadsWhatAConformingParserReads) {
  // file turns a UTF-8 body into the bytes a file of this encoding holds, and text is what the
  // loaded document must give back as UTF-8.
  struct Encoding {
    const char* name;
    std::function<std::string(const std::string& utf8Body)> file;
    std::string text;  // the sample text, as the file can hold it
  };
  // The declaration and the body go through FromUtf8 together, so the declaration is in the
  // declared charset too.
  const auto declared = [](const char* charset) {
    return [charset](const std::string& body) {
      return FromUtf8("<?xml version=\"1.0\" encoding=\"" + std::string(charset) + "\"?>\n" + body, charset);
    };
  };
  // The declaration names plain UTF-16 while the bytes use the charset with an explicit byte
  // order, and the byte order mark is put in front of them.
  const auto utf16 = [](const char* charset, const std::string& bom) {
    return [charset, bom](const std::string& body) {
      return bom + FromUtf8("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + body, charset);
    };
  };
  // latin serves the two charsets that have no € or Œ.
  const std::string latin = "Société Générale", euro = "Société € Œuvre";
  const std::vector<Encoding> encodings = {
      {"UTF-8 declared", declared("UTF-8"), euro},
      {"UTF-8 with BOM", [](const std::string& b) { return "\xEF\xBB\xBF" + b; }, euro},
      {"UTF-8 undeclared", [](const std::string& b) { return b; }, euro},
      {"UTF-16 LE", utf16("UTF-16LE", "\xFF\xFE"), euro},
      {"UTF-16 BE", utf16("UTF-16BE", "\xFE\xFF"), euro},
      {"ISO-8859-1", declared("ISO-8859-1"), latin},
      {"ISO-8859-15", declared("ISO-8859-15"), euro},
      {"windows-1252", declared("windows-1252"), euro},
      {"IBM850", declared("IBM850"), latin},
  };
  struct Shape {
    const char* name;
    std::function<std::string(const std::string& text)> body;
    bool wellFormed;
  };
  // Only the first shape is well-formed; each other one adds a single defect to the same document.
  const std::vector<Shape> shapes = {
      {"well-formed",
       [](const std::string& t) { return "<Folders><Folder Path=\"" + t + "\">" + t + "</Folder></Folders>"; }, true},
      {"two root elements",
       [](const std::string& t) {
         return "<Folders><Folder Path=\"" + t + "\">" + t + "</Folder></Folders><Folders/>";
       },
       false},
      {"text after the root",
       [](const std::string& t) { return "<Folders><Folder Path=\"" + t + "\">" + t + "</Folder></Folders>" + t; },
       false},
      {"undeclared entity",
       [](const std::string& t) { return "<Folders><Folder Path=\"" + t + "\">" + t + "&nbsp;</Folder></Folders>"; },
       false},
      {"duplicate attribute",
       [](const std::string& t) {
         return "<Folders><Folder Path=\"" + t + "\" Path=\"x\">" + t + "</Folder></Folders>";
       },
       false},
      {"control character",
       [](const std::string& t) { return "<Folders><Folder Path=\"" + t + "\">" + t + "\x01</Folder></Folders>"; },
       false},
      {"< in an attribute",
       [](const std::string& t) { return "<Folders><Folder Path=\"" + t + "<\">" + t + "</Folder></Folders>"; }, false},
      {"undeclared prefix",
       [](const std::string& t) {
         return "<Folders><Folder Path=\"" + t + "\"><x:Name>" + t + "</x:Name></Folder></Folders>";
       },
       false},
  };
  struct Row {
    std::string name, bytes;
    bool loads;
    std::string text;  // of the first Folder, and its Path attribute
  };
  std::vector<Row> rows;
  // Nine encodings crossed with eight shapes give 72 rows; each row must load exactly when its
  // shape is well-formed, and then give back that encoding's sample text.
  for (const Encoding& e : encodings)
    for (const Shape& s : shapes)
      rows.push_back({std::string(e.name) + ", " + s.name, e.file(s.body(e.text)), s.wellFormed, e.text});
  const std::string unknown = "<?xml version=\"1.0\" encoding=\"x-no-such-charset\"?>\n";
  // An unknown charset refuses even the well-formed shape.
  for (const Shape& s : shapes)
    rows.push_back({std::string("unknown encoding, ") + s.name, unknown + s.body("plain"), false, ""});
  // With no declaration the file is read as UTF-8, so these bytes must be refused and not read in
  // any other charset.
  rows.push_back({"invalid UTF-8, undeclared", "<Folders><Folder>Soci\xE9t\xE9</Folder></Folders>", false, ""});
  rows.push_back({"invalid UTF-8, declared",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Folders><Folder>Soci\xE9t\xE9</Folder></Folders>", false,
                  ""});
  rows.push_back({"nothing at all", "", false, ""});
  // libxml2's duplicate check is quadratic in an element's attributes: a bound refuses
  // crowded elements; '=' in values, comments and CDATA sections do not count.
  const auto attributes = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) list += " a" + std::to_string(i) + "=\"x=y\"";
    return list;
  };
  // Path plus 256 more makes 257 attributes, one over the bound, so the row is refused.
  rows.push_back(
      {"257 attributes", "<Folders><Folder Path=\"plain\"" + attributes(256) + ">plain</Folder></Folders>", false, ""});
  // Path plus 255 makes 256 and still loads, even with two thousand '=' in the comment and CDATA
  // section before it.
  rows.push_back({"256 attributes and many '=' elsewhere",
                  "<Folders><!--" + std::string(1000, '=') + "--><![CDATA[" + std::string(1000, '=') +
                      "]]><Folder Path=\"plain\"" + attributes(255) + ">plain</Folder></Folders>",
                  true, "plain"});
  rows.push_back({"bytes windows-1252 does not define",
                  "<?xml version=\"1.0\" encoding=\"windows-1252\"?><Folders><Folder>\x81\x8d</Folder></Folders>",
                  false, ""});

  // Hostile input: no DTD is processed, so no entity is expanded and nothing outside
  // the file is read; a document type declaration refuses the file.
  rows.push_back({"entity expansion",
                  "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;'>]><r>&b;</r>",
                  false, ""});
  rows.push_back(
      {"external entity", "<!DOCTYPE r [<!ENTITY ext SYSTEM 'file:///etc/passwd'>]><r>&ext;</r>", false, ""});
  rows.push_back({"external DTD", "<!DOCTYPE r SYSTEM 'http://127.0.0.1:9/r.dtd'><r/>", false, ""});
  rows.push_back({"unclosed element", "<r><unclosed></r>", false, ""});
  // 20000 nested Folder elements must load; the outermost Folder's text is all its descendant
  // text, just deep.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<Folder>";
  deep += "deep";
  for (int i = 0; i < 20000; ++i) deep += "</Folder>";
  rows.push_back({"deep nesting", "<Folders>" + deep + "</Folders>", true, "deep"});

  testsupport::TempDir dir("xmldom");
  // Every error reaches the caller; the parser writes nothing of its own.
  ::testing::internal::CaptureStderr();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = dir / "file.xml";
    // Each row overwrites the same file.
    WriteFile(path, row.bytes);
    Document doc;
    const bool loaded = doc.Load(path.c_str());
    EXPECT_EQ(loaded, row.loads) << doc.ParseError();
    // A mismatch is already reported, and the checks below assume the expected outcome.
    if (loaded != row.loads) continue;
    if (!row.loads) {
      // A refused file leaves an error text and no document element.
      EXPECT_FALSE(doc.ParseError().IsEmpty());
      EXPECT_FALSE(doc.DocumentElement());
      continue;
    }
    EXPECT_TRUE(doc.ParseError().IsEmpty());
    const Node folder = doc.DocumentElement().SelectSingleNode("Folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder.Text(), row.text);
    // The outermost Folder of the deep row has no Path attribute.
    if (row.text != "deep") {
      EXPECT_EQ(folder.Attribute("Path"), row.text);
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(XmlDomTest, OnlyRegularFilesAreLoaded) {
  testsupport::TempDir dir("xmldom");
  WriteFile(dir / "good.xml", "<r>text</r>");
  std::filesystem::create_symlink(dir / "good.xml", dir / "link.xml");
  ASSERT_EQ(::mkfifo((dir / "fifo.xml").c_str(), 0600), 0);
  Document doc;
  EXPECT_FALSE(doc.Load((dir / "missing.xml").c_str()));
  EXPECT_FALSE(doc.Load(dir.str().c_str())) << "a directory is not a document";
  // With no writer, opening a FIFO to read would wait.
  EXPECT_FALSE(doc.Load((dir / "fifo.xml").c_str())) << "must neither block nor load";
  // Reads the error of the most recent failed Load.
  EXPECT_FALSE(doc.ParseError().IsEmpty());
  ASSERT_TRUE(doc.Load((dir / "link.xml").c_str())) << "a link to a regular file reads that file";
  EXPECT_EQ(doc.DocumentElement().Text(), "text");
}

TEST(XmlDomTest, WritesWithoutDeclarationOrWhiteSpace) {
  Document doc;
  Node root = doc.CreateElement("PXIndexingConfig");
  doc.AppendChild(root);
  Node child = doc.CreateElement("PathLogs");
  // &, < and > must come out as &amp;, &lt; and &gt;; é is written unescaped.
  child.SetText("/var/log/a & b <é>.log");
  root.AppendChild(child);
  Node later = doc.CreateElement("Priority");
  root.AppendChild(later);
  later.SetText("HIGH");  // a handle stays usable after it is appended
  // No XML declaration and no white space between elements.
  EXPECT_EQ(doc.ToString(),
            "<PXIndexingConfig><PathLogs>/var/log/a &amp; b "
            "&lt;é&gt;.log</PathLogs><Priority>HIGH</Priority></PXIndexingConfig>");

  testsupport::TempDir dir("xmldom");
  const std::string path = dir / "config.xml";
  ASSERT_TRUE(doc.Save(path.c_str()));
  Document back;
  ASSERT_TRUE(back.Load(path.c_str()));
  // Loading the saved file undoes the escaping and gives back the text as set.
  EXPECT_EQ(back.DocumentElement().SelectSingleNode("PathLogs").Text(), "/var/log/a & b <é>.log");
}
