// The benchmark's yardstick: the start-up scan's work done directly with poppler,
// pugixml and CLucene, without the service around it.
#include <CLucene.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

std::string Base64Decoded(const char* text) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (const char* p = text; *p; ++p) {
    const char* at = std::strchr(kAlphabet, *p);
    if (!at) continue;
    bits = (bits << 6) | static_cast<unsigned>(at - kAlphabet);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Every page's text, pages joined by CR LF.
std::string PdfText(poppler::document* doc) {
  std::string text;
  for (int p = 0; doc && p < doc->pages(); ++p) {
    std::unique_ptr<poppler::page> page(doc->create_page(p));
    if (!text.empty()) text += "\r\n";
    if (page) {
      const auto bytes = page->text().to_utf8();
      text.append(bytes.begin(), bytes.end());
    }
  }
  return text;
}

// CPU time of the calling thread, in seconds.
double ThreadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

// The same work without the service: text out of every PDF with poppler, the text of
// every XML and of the PDF an invoice XML embeds, one CLucene document each, one writer,
// optimised at the end; poppler's tables built once for the whole loop. Returns the CPU
// time spent in poppler (opening and reading PDFs), so that the rest, the loop's CLucene and
// XML part, can be told apart.
double PlainLoop(const fs::path& corpus, const fs::path& index) {
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  lucene::analysis::standard::StandardAnalyzer analyzer;
  lucene::index::IndexWriter writer(index.c_str(), &analyzer, true);
  writer.setMaxFieldLength(10000);
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(corpus)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  // At its best: poppler builds its process-wide tables with its first open document and
  // frees them with its last, so one document kept open keeps them from one file to the
  // next, as a long-lived reader process does.
  double popplerCpu = 0;
  const double tablesStart = ThreadCpuSeconds();
  std::unique_ptr<poppler::document> tablesKept;
  for (const auto& file : files)
    if (!tablesKept && file.extension() == ".pdf") tablesKept.reset(poppler::document::load_from_file(file.string()));
  popplerCpu += ThreadCpuSeconds() - tablesStart;
  for (const auto& file : files) {
    std::string text;
    if (file.extension() == ".pdf") {
      const double start = ThreadCpuSeconds();
      std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.string()));
      text = PdfText(doc.get());
      doc.reset();
      popplerCpu += ThreadCpuSeconds() - start;
    } else {
      pugi::xml_document xml;
      if (xml.load_file(file.c_str()))
        for (const auto& n : xml.select_nodes("//text()")) {
          if (std::strcmp(n.node().parent().name(), "cbc:EmbeddedDocumentBinaryObject") == 0) {
            const std::string bytes = Base64Decoded(n.node().value());
            const double start = ThreadCpuSeconds();
            std::unique_ptr<poppler::document> doc(
                poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
            text += PdfText(doc.get());
            doc.reset();
            popplerCpu += ThreadCpuSeconds() - start;
          } else {
            text += n.node().value();
          }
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
  return popplerCpu;
}
