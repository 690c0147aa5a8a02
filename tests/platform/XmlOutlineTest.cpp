// Reading a document as an outline: what its paths select, and the children of the
// document element, read the same as from the whole tree; everything else takes no nodes.
#include <gtest/gtest.h>
#include <libxml/globals.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/xmldom.h"

using platform::xml::Document;
using platform::xml::Node;
using platform::xml::Outline;

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

// What each path selects: text and one attribute of every node.
Items Selected(const Document& doc, const std::vector<std::string>& paths) {
  Items out;
  for (const std::string& path : paths)
    for (const Node& n : doc.DocumentElement().SelectNodes(path.c_str()))
      out.emplace_back(path + " " + n.Attribute("v").str(), n.Text().str());
  return out;
}

// The outline of `xml` selects what the whole tree selects, and reports the children of
// the document element the whole tree has.
void ExpectSameReading(const std::string& xml, const std::vector<std::string>& paths) {
  SCOPED_TRACE(xml);
  Document whole;
  ASSERT_TRUE(whole.LoadXml(xml));
  Items wholeChildren;
  for (const Node& child : whole.DocumentElement().Children())
    wholeChildren.emplace_back(child.Name().str(), child.Text().str());

  Items outlineChildren;
  Outline outline;
  outline.paths = paths;
  outline.rootChild = [&](const std::string& name, const std::string& text) {
    CString trimmed(text);
    outlineChildren.emplace_back(name, trimmed.Trim().str());
  };
  Document outlined;
  ASSERT_TRUE(outlined.LoadXml(xml, outline));
  EXPECT_EQ(Selected(outlined, paths), Selected(whole, paths));
  EXPECT_EQ(outlineChildren, wholeChildren);
}

// The most XML nodes alive at once on this thread while `read` runs.
size_t liveNodes = 0, peakNodes = 0;
void NodeMade(xmlNodePtr) { peakNodes = std::max(peakNodes, ++liveNodes); }
void NodeFreed(xmlNodePtr) { --liveNodes; }

template <typename Read>
size_t PeakNodesOf(Read read) {
  liveNodes = peakNodes = 0;
  const xmlRegisterNodeFunc made = xmlRegisterNodeDefault(NodeMade);
  const xmlDeregisterNodeFunc freed = xmlDeregisterNodeDefault(NodeFreed);
  read();
  xmlRegisterNodeDefault(made);
  xmlDeregisterNodeDefault(freed);
  return peakNodes;
}

}  // namespace

TEST(XmlOutlineTest, ReadsWhatTheWholeTreeReads) {
  const std::vector<std::string> paths = {"a/b", "a/c/d", "x:e"};
  const char* const documents[] = {
      "<r xmlns:x='urn:x'><a><b v='1'>one</b><q>no</q><b>t<i>w</i>o<![CDATA[!]]></b></a>"
      "<a><c/></a><a><c><d v='2'> d1 </d><d><!-- c -->d<?p i?>2</d></c></a><x:e>e</x:e></r>",
      "<r>text <!--c--> more<![CDATA[cd]]><![CDATA[ata]]>\n<?pi data?><a>in <b>b</b> a</a>  <z/>\n"
      "<![CDATA[ ]]>tail</r>",
      "<r xmlns='urn:d'><a><b>default namespace</b></a><other xmlns:x='urn:x'><x:e>deep</x:e></other></r>",
      "<r/>",
  };
  for (const char* xml : documents) ExpectSameReading(xml, paths);

  // Generated documents mixing every kind of node on and off the paths.
  std::mt19937 random(7);
  const char* const pieces[] = {"<a>", "<b v='1'>",     "<c>",      "<d>",     "<x:e>", "<q>",  "t",   " ",
                                "\n",  "<![CDATA[c]]>", "<!--m-->", "<?p i?>", "&amp;", "<a/>", "<b/>"};
  for (int round = 0; round < 2000; ++round) {
    std::string xml = "<r xmlns:x='urn:x'>";
    std::vector<std::string> open;
    for (int i = 0; i < 30; ++i) {
      const std::string piece = pieces[random() % std::size(pieces)];
      if (!open.empty() && random() % 4 == 0) {
        xml += "</" + open.back() + ">";
        open.pop_back();
      }
      xml += piece;
      if (piece[0] == '<' && std::isalpha(static_cast<unsigned char>(piece[1])) && piece.back() == '>' &&
          piece[piece.size() - 2] != '/')
        open.push_back(piece.substr(1, piece.find_first_of(" >") - 1));
    }
    for (; !open.empty(); open.pop_back()) xml += "</" + open.back() + ">";
    ExpectSameReading(xml + "</r>", paths);
    if (HasFailure()) break;
  }
}

TEST(XmlOutlineTest, KeepsTheFirstElementsOfEachPath) {
  std::string xml = "<r>";
  for (int i = 0; i < 50; ++i) xml += "<a><b>" + std::to_string(i) + "</b><c>" + std::to_string(i) + "</c></a>";
  xml += "</r>";
  Outline outline;
  outline.paths = {"a/b", "a/c"};
  outline.maxPerPath = 3;
  Document doc;
  ASSERT_TRUE(doc.LoadXml(xml, outline));
  EXPECT_EQ(Selected(doc, {"a/b", "a/c"}),
            (Items{{"a/b ", "0"}, {"a/b ", "1"}, {"a/b ", "2"}, {"a/c ", "0"}, {"a/c ", "1"}, {"a/c ", "2"}}));
  EXPECT_EQ(doc.DocumentElement().Children().size(), 3u) << "elements on the way to nothing are dropped";
}

// One prepared outline serves many readings, on several threads at once: each reading keeps
// its own first elements and reports its children to its own visitor.
TEST(XmlOutlineTest, APreparedOutlineServesReadingsOnSeveralThreadsAtOnce) {
  Outline shape;
  shape.paths = {"a/b", "a/c"};
  shape.maxPerPath = 3;
  const Outline prepared = platform::xml::Prepared(shape);
  auto xmlOf = [](int reading) {
    std::string xml = "<r><n>" + std::to_string(reading) + "</n>";
    for (int i = 0; i < 10; ++i) xml += "<a><b>" + std::to_string(reading + i) + "</b><c>x</c></a>";
    return xml + "</r>";
  };
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const int reading = t * 1000 + round;
        std::string number;
        Document doc;
        const bool loaded =
            doc.LoadXml(xmlOf(reading), prepared, [&](const std::string& name, const std::string& text) {
              if (name == "n") number = text;
            });
        const Items expected{{"a/b ", std::to_string(reading)},
                             {"a/b ", std::to_string(reading + 1)},
                             {"a/b ", std::to_string(reading + 2)},
                             {"a/c ", "x"},
                             {"a/c ", "x"},
                             {"a/c ", "x"}};
        if (!loaded || Selected(doc, {"a/b", "a/c"}) != expected || number != std::to_string(reading)) ++wrong[t];
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  // The unprepared outline reads the same.
  Document doc;
  ASSERT_TRUE(doc.LoadXml(xmlOf(7), shape));
  EXPECT_EQ(Selected(doc, {"a/b"}), (Items{{"a/b ", "7"}, {"a/b ", "8"}, {"a/b ", "9"}}));
}

// Elements no path selects, beside, below or inside a selected one, take no nodes; the
// same file and selection errors as a whole reading are reported.
TEST(XmlOutlineTest, UnselectedElementsTakeNoNodes) {
  const struct {
    const char* name;
    std::string open, element, close;
  } cases[] = {
      {"beside", "<r>", "<q/>", "</r>"},
      {"on the way", "<r>", "<a><q/></a>", "</r>"},
      {"inside a selection", "<r><a><b>", "<q>t</q>", "</b></a></r>"},
      {"over the bound", "<r>", "<a><b>t</b></a>", "</r>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string xml = c.open;
    for (int i = 0; i < 10000; ++i) xml += c.element;
    xml += c.close;
    Outline outline;
    outline.paths = {"a/b"};
    outline.maxPerPath = 10;
    Document doc;
    EXPECT_LT(PeakNodesOf([&] { ASSERT_TRUE(doc.LoadXml(xml, outline)); }), 100u);
  }
  Document bad;
  EXPECT_FALSE(bad.LoadXml("<r><a><q><x:b/></q></a></r>", Outline{{"a/b"}, 10, {}, {}}));
  EXPECT_NE(bad.ParseError().str().find("line 1"), std::string::npos) << bad.ParseError().str();
  EXPECT_FALSE(bad.LoadXml("<!DOCTYPE r [<!ENTITY e 'x'>]><r><a><b>&e;</b></a></r>", Outline{{"a/b"}, 10, {}, {}}));
}
