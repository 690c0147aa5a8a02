// The benchmark's yardstick: the start-up scan's work done directly with poppler,
// pugixml and CLucene, without the service around it.
#include <CLucene.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  const size_t n = std::mbstowcs(w.data(), s.c_str(), w.size());
  w.resize(n == static_cast<size_t>(-1) ? 0 : n);
  return w;
}

void AddField(lucene::document::Document& doc, const wchar_t* name, const std::wstring& value, bool tokenized) {
  using lucene::document::Field;
  doc.add(*_CLNEW Field(name, value.c_str(),
                        Field::STORE_YES | (tokenized ? Field::INDEX_TOKENIZED : Field::INDEX_UNTOKENIZED)));
}

}  // namespace

// The same work without the service: text out of every PDF with poppler, the text of
// every XML, one CLucene document each, one writer, optimised at the end.
void PlainLoop(const fs::path& corpus, const fs::path& index) {
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  lucene::analysis::standard::StandardAnalyzer analyzer;
  lucene::index::IndexWriter writer(index.c_str(), &analyzer, true);
  writer.setMaxFieldLength(10000);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string text;
    if (file.extension() == ".pdf") {
      std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
      for (int p = 0; doc && p < doc->pages(); ++p) {
        std::unique_ptr<poppler::page> page(doc->create_page(p));
        if (!text.empty()) text += "\r\n";
        if (page) {
          const auto bytes = page->text().to_utf8();
          text.append(bytes.begin(), bytes.end());
        }
      }
    } else {
      pugi::xml_document xml;
      if (xml.load_file(file.c_str()))
        for (const auto& n : xml.select_nodes("//text()")) {
          text += n.node().value();
          text += ' ';
        }
    }
    lucene::document::Document doc;
    const std::wstring path = Wide(file.string());
    AddField(doc, L"pathUnTokenized", path, false);
    AddField(doc, L"path", path, true);
    AddField(doc, L"modificationDate", L"01261101120000", true);
    AddField(doc, L"content", Wide(text), true);
    writer.addDocument(&doc);
  }
  writer.optimize();
  writer.close();
}

