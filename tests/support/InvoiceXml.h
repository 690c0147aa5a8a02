// UBL 2.1 invoices for tests, benchmarks and the demo: the few elements the index
// library reads, with the usual namespace declarations.
#pragma once

#include <string>

namespace testsupport {

struct UblInvoice {
  std::string number;
  std::string issueDate = "2026-12-01";
  std::string note;
  std::string supplier = "Cedar Office Supply";
  std::string amount = "121.00";
};

// The file's text, one element per line when `readable`, in one line otherwise.
std::string UblInvoiceXml(const UblInvoice& invoice, bool readable = false);

// Bytes as base64, as an invoice carries its attached PDF.
std::string Base64(const std::string& bytes);

}  // namespace testsupport
