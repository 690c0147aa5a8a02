// make-invoices: writes demo invoices into a directory, each as a PDF (one to three
// pages) and as a UBL invoice XML, for the demo installation and the benchmark.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/InvoiceXml.h"
#include "support/PdfWriter.h"

namespace {

// Exit code 2 is also what main returns for an unknown option or one missing its value.
int Usage() {
  std::fprintf(stderr,
               "usage: make-invoices <directory> <count> [--prefix NAME] [--first N] [--text WORDS]\n"
               "                     [--pdf-only | --xml-only]\n");
  return 2;
}

// Seven suppliers and eight goods, matching the n % 7 and n % 8 indexes used below.
const char* const kSuppliers[] = {"Acme Trading",  "Bravo Logistics",  "Cedar Office Supply", "Delta Print",
                                  "Echo Cleaning", "Foxtrot Catering", "Gamma Hardware"};
const char* const kGoods[] = {"paper", "toner", "chairs", "transport", "catering", "cleaning", "screws", "lamps"};

std::string InvoiceNumber(const std::string& prefix, int n) {
  char buf[64];
  // The number is zero-padded to five digits: prefix INV and n 42 give "INV-00042". Larger numbers
  // widen the field.
  std::snprintf(buf, sizeof buf, "%s-%05d", prefix.c_str(), n);
  return buf;
}

std::vector<std::string> PdfPages(const std::string& number, int n, const std::string& extra) {
  const int pages = 1 + n % 3;
  std::vector<std::string> texts;
  for (int p = 1; p <= pages; ++p) {
    std::string text = "INVOICE " + number + "\nSupplier: " + kSuppliers[n % 7] + "\nPage " + std::to_string(p) +
                       " of " + std::to_string(pages) + "\n";
    for (int line = 0; line < 12; ++line)
      text += std::to_string(line + 1) + " x " + kGoods[(n + line + p) % 8] + " at " +
              std::to_string(10 + (n * 7 + line) % 90) + ".00 EUR\n";
    // The total appears on the last page only. It uses the same 100 + n % 900 as the XML amount,
    // so both files of an invoice agree.
    if (p == pages) text += "Total due: " + std::to_string(100 + n % 900) + ".00 EUR\n";
    if (!extra.empty()) text += extra + "\n";
    texts.push_back(text);
  }
  return texts;
}

std::string InvoiceXml(const std::string& number, int n, const std::string& extra) {
  testsupport::UblInvoice invoice;
  invoice.number = number;
  invoice.issueDate = "2026-12-" + std::to_string(10 + n % 18);
  invoice.note = std::string(kGoods[n % 8]) + (extra.empty() ? "" : " " + extra);
  invoice.supplier = kSuppliers[n % 7];
  invoice.amount = std::to_string(100 + n % 900) + ".00";
  return testsupport::UblInvoiceXml(invoice, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string directory = argv[1];
  // A count that is not a number reads as 0, and then nothing is written.
  const int count = std::atoi(argv[2]);
  std::string prefix = "INV", extra;
  int first = 1;
  bool pdf = true, xml = true;
  for (int i = 3; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--prefix" && i + 1 < argc)
      prefix = argv[++i];
    else if (opt == "--first" && i + 1 < argc)
      first = std::atoi(argv[++i]);
    else if (opt == "--text" && i + 1 < argc)
      extra = argv[++i];
    else if (opt == "--pdf-only")
      xml = false;
    else if (opt == "--xml-only")
      pdf = false;
    else
      return Usage();
  }
  std::error_code ec;
  // The error is ignored here; an unusable directory shows up as the first failed write.
  std::filesystem::create_directories(directory, ec);
  // Writes the numbers from first to first + count - 1.
  for (int n = first; n < first + count; ++n) {
    const std::string number = InvoiceNumber(prefix, n);
    const std::string base = directory + "/" + number;
    // Written under a temporary name and renamed, so a watcher never sees half a file.
    if (pdf) {
      // A PDF that cannot be written stops the run with exit code 1; the files written before it
      // stay.
      if (!testsupport::WritePdf(base + ".pdf.part", PdfPages(number, n, extra))) {
        std::fprintf(stderr, "make-invoices: cannot write %s.pdf\n", base.c_str());
        return 1;
      }
      // Rename errors are ignored.
      std::filesystem::rename(base + ".pdf.part", base + ".pdf", ec);
    }
    if (xml) {
      // The write to the temporary file is not checked before the rename.
      std::ofstream(base + ".xml.part", std::ios::binary) << InvoiceXml(number, n, extra);
      std::filesystem::rename(base + ".xml.part", base + ".xml", ec);
    }
  }
  return 0;
}
