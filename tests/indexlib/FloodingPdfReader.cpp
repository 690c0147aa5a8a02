// A reader program that says far more than it is asked for, as a reader subverted by a
// hostile PDF could: it answers an opening with a million pages, then sends pages of the
// largest text a page may have, unasked, and waits.
#include <unistd.h>

#include <string>

#include "platform/pdf/pdflib.h"
#include "platform/pdf/readerprotocol.h"

using namespace pdfreader;

int main() {
  Request request{};
  if (!ReceiveAll(kSocketFd, &request, sizeof request)) return 0;
  std::string payload(request.length, '\0');
  if (request.length && !ReceiveAll(kSocketFd, payload.data(), payload.size())) return 0;
  const Reply opened{PDFLIB_OK, 1000000, 0};
  if (!SendAll(kSocketFd, &opened, sizeof opened)) return 0;
  const std::wstring page(PDFLIB_MAX_PAGE_CHARS, L'x');
  for (int number = 1; number <= 64; ++number) {
    const Reply reply{PDFLIB_OK, number, static_cast<uint32_t>(page.size())};
    if (!SendAll(kSocketFd, &reply, sizeof reply, page.data(), page.size() * sizeof(wchar_t))) return 0;
  }
  for (;;) ::pause();
}
