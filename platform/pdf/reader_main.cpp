// The PDF reader process: reads PDF files with poppler for the PDF library of one process,
// which starts it, and answers over its socket. poppler's memory and time cannot be
// bounded from inside poppler, and a hostile file can crash it: here that costs this
// process only, which the library ends and starts again.
//
// Test switch: with PDFTEXTKIT_READER_TEST_FAULTS=1 in its environment, a document whose
// file name holds "reader-abort" makes the reader abort, and one whose name holds
// "reader-hang" makes it sleep forever, when its first page is read; "reader-slow-second"
// makes it spin on the processor forever when the second page is read; "reader-spin" makes it spin on the
// processor forever (as a PDF that sends poppler round a loop does), and "reader-busy" spend
// half a second of its own processor time, when its first page is read. A PDF handed over in
// memory counts as named "attached-reader-hang" when its bytes hold "reader-hang".
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <fcntl.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/pdf/pagetext.h"
#include "platform/pdf/pdflib.h"
#include "platform/pdf/readerprotocol.h"
#include "platform/safefile.h"

namespace {

using namespace pdfreader;

void Silent(const std::string&, void*) {}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define READER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define READER_SANITIZED 1
#endif
#endif

void LimitResources() {
#if !defined(READER_SANITIZED)
  // Address space the reader may use: poppler's tables, one document and its page texts,
  // with room to spare; a document that needs more is one poppler cannot read sanely.
  // The sanitizers reserve terabytes of address space up front: a sanitized build goes without the cap.
  constexpr rlim_t kAddressSpaceLimit = 1024ull * 1024 * 1024;
  const rlimit space{kAddressSpaceLimit, kAddressSpaceLimit};
  ::setrlimit(RLIMIT_AS, &space);
#endif
  const rlimit noCore{0, 0};  // a crash on a hostile file leaves no core dump behind
  ::setrlimit(RLIMIT_CORE, &noCore);
}

void ObeyTestSwitch(const std::string& path, int page) {
  const char* faults = std::getenv("PDFTEXTKIT_READER_TEST_FAULTS");
  if (!faults || std::strcmp(faults, "1") != 0) return;
  const std::string name = path.substr(path.rfind('/') + 1);
  const bool hang = page == 1 && name.find("reader-hang") != std::string::npos;
  if (page == 1 && name.find("reader-abort") != std::string::npos) std::abort();
  if (hang)
    for (;;) ::pause();
  const bool spin = (page == 1 && name.find("reader-spin") != std::string::npos) ||
                    (page == 2 && name.find("reader-slow-second") != std::string::npos);
  if (!spin && (page != 1 || name.find("reader-busy") == std::string::npos)) return;
  timespec start{}, now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  do ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  while (spin || (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 500000000L);
}

struct Document {
  std::unique_ptr<poppler::document> doc;
  std::string path;
};

// A request's replies, sent together once it is answered: the library wakes once for them.
std::string g_replies;

bool Answer(int status, int value, const std::wstring* text = nullptr) {
  const Reply reply{status, value, text ? static_cast<uint32_t>(text->size()) : 0u};
  g_replies.append(reinterpret_cast<const char*>(&reply), sizeof reply);
  if (text) g_replies.append(reinterpret_cast<const char*>(text->data()), text->size() * sizeof(wchar_t));
  return true;
}

bool SendReplies() {
  const bool sent = SendAll(kSocketFd, g_replies.data(), g_replies.size());
  g_replies.clear();
  if (g_replies.capacity() > (1u << 20)) std::string().swap(g_replies);  // a large page's room goes
  return sent;
}

std::wstring Text(const Document& document, int page) {
  ObeyTestSwitch(document.path, page);
  std::unique_ptr<poppler::page> p(document.doc->create_page(page - 1));
  return p ? pdftext::ReadingOrderText(*p, PDFLIB_MAX_PAGE_CHARS) : std::wstring();
}

// The pages read ahead go out together: the library wakes once for a whole invoice, where
// a wake-up for each page cost both processes more than reading the page. A page that takes
// longer than kSendReadyAfter is not waited for: a timer's signal sends what is ready
// meanwhile, so that the library keeps it should its time run out. The signal sends from
// the buffer as it stood when the page was begun, untouched until the page is read (send is
// async-signal-safe), and that buffer is emptied once the page is read.
constexpr suseconds_t kSendReadyAfter = 20000;  // microseconds
volatile sig_atomic_t g_sendArmed = 0;
volatile sig_atomic_t g_sentByTimer = 0;
volatile sig_atomic_t g_timerSendFailed = 0;
const char* volatile g_readyBytes = nullptr;
volatile size_t g_readySize = 0;

void SendReadyOnTimer(int) {
  if (!g_sendArmed) return;
  g_sendArmed = 0;
  const int saved = errno;
  if (!SendAll(kSocketFd, g_readyBytes, g_readySize)) g_timerSendFailed = 1;
  g_sentByTimer = 1;
  errno = saved;
}

void InstallReadyTimer() {
  struct sigaction action {};
  action.sa_handler = SendReadyOnTimer;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // poppler's reads go on after the signal
  ::sigaction(SIGALRM, &action, nullptr);
}

// Reads a page while the replies so far wait in g_replies; false when the timer's send
// found the library gone.
class ReadySentIfSlow {
 public:
  ReadySentIfSlow() {
    g_readyBytes = g_replies.data();
    g_readySize = g_replies.size();
    g_sentByTimer = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_sendArmed = 1;
    const itimerval once{{0, 0}, {0, kSendReadyAfter}};
    ::setitimer(ITIMER_REAL, &once, nullptr);
  }
  ~ReadySentIfSlow() {
    g_sendArmed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    if (g_sentByTimer) g_replies.clear();
  }
  ReadySentIfSlow(const ReadySentIfSlow&) = delete;
  ReadySentIfSlow& operator=(const ReadySentIfSlow&) = delete;
};

// Keeps a loaded document only when poppler could read it and no password stands in the way.
bool Keep(std::map<int, Document>& documents, int id, poppler::document* raw, const std::string& path) {
  std::unique_ptr<poppler::document> doc(raw);
  if (!doc) return Answer(PDFLIB_DAMAGED, 0);
  if (doc->is_locked()) return Answer(PDFLIB_BAD_PASSWORD, 0);
  const int pages = doc->pages();
  Document& kept = documents[id] = Document{std::move(doc), path};
  if (!Answer(PDFLIB_OK, pages)) return false;
  // The first pages follow unasked, up to a small budget, then an empty reply: most invoices
  // are read whole in this one exchange. What is ready when a further page is begun reaches
  // the library before long even when that page never ends (see ReadySentIfSlow).
  size_t sent = 0;
  for (int page = 1; page <= pages && sent < kPrefetchChars; ++page) {
    std::wstring text;
    if (page == 1) {
      text = Text(kept, page);
    } else {
      const ReadySentIfSlow readySent;
      text = Text(kept, page);
    }
    if (g_timerSendFailed) return false;
    sent += text.size() + 1;
    if (!Answer(PDFLIB_OK, page, &text)) return false;
  }
  return Answer(PDFLIB_OK, 0);
}

bool OpenFile(std::map<int, Document>& documents, int id, const std::string& payload) {
  const size_t nul = payload.find('\0');
  const std::string path = payload.substr(0, nul);
  const std::string password = nul == std::string::npos ? std::string() : payload.substr(nul + 1);
  // Only a regular file, opened without blocking and without following a link; poppler
  // reads the very file opened here, through its descriptor.
  const UniqueFd fd = safefile::OpenRegular(path, O_RDONLY);
  if (!fd) return Answer(PDFLIB_CANNOT_OPEN, 0);
  return Keep(documents, id,
              poppler::document::load_from_file("/proc/self/fd/" + std::to_string(fd.get()), password, password), path);
}

bool LoadData(std::map<int, Document>& documents, int id, const std::string& payload) {
  const size_t nul = payload.find('\0');
  if (nul == std::string::npos) return Answer(PDFLIB_CANNOT_OPEN, 0);
  const std::string password = payload.substr(0, nul);
  // poppler takes the vector's contents over: the document owns the bytes it refers to.
  std::vector<char> bytes(payload.begin() + static_cast<std::ptrdiff_t>(nul + 1), payload.end());
  // The test switch knows a document held in memory by the words its bytes hold.
  const std::string name = payload.find("reader-hang", nul) != std::string::npos ? "attached-reader-hang" : "";
  return Keep(documents, id, poppler::document::load_from_data(&bytes, password, password), name);
}

bool PageText(std::map<int, Document>& documents, int id, int page) {
  const auto it = documents.find(id);
  if (it == documents.end() || page < 1 || page > it->second.doc->pages()) return Answer(PDFLIB_DAMAGED, 0);
  const std::wstring text = Text(it->second, page);
  return Answer(PDFLIB_OK, page, &text);
}

// The reader's resident size in bytes, 0 when unknown. The file stays open: it is read
// after every document.
long ResidentBytes() {
  static const UniqueFd statm(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  char text[128] = {};
  if (!statm || ::pread(statm.get(), text, sizeof text - 1, 0) <= 0) return 0;
  long pages = 0, resident = 0;
  if (std::sscanf(text, "%ld %ld", &pages, &resident) != 2) return 0;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// A large document leaves its peak with the allocator: once no document is open and the
// reader has grown since it last gave memory back, the free memory goes back to the system.
// Small documents cost one look at the resident size.
void ReturnFreedMemory(const std::map<int, Document>& documents) {
  constexpr long kWorthReturning = 8l << 20;
  static long settled = 0;  // the resident size after the last return
  if (!documents.empty()) return;
  if (settled > 0 && ResidentBytes() < settled + kWorthReturning) return;
  ::malloc_trim(0);
  settled = ResidentBytes();
}

}  // namespace

int main(int argc, char** argv) {
  // Ends with the process it serves, even when that one is killed.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 2 || ::getppid() != static_cast<pid_t>(std::atol(argv[1]))) return 0;
  LimitResources();
  poppler::set_debug_error_function(Silent, nullptr);
  InstallReadyTimer();
  const auto tablesKeeper = pdftext::KeepTablesBuilt();
  std::map<int, Document> documents;
  for (;;) {
    Request request{};
    if (!ReceiveAll(kSocketFd, &request, sizeof request)) return 0;  // the library let go
    std::string payload(request.length, '\0');
    if (request.length && !ReceiveAll(kSocketFd, payload.data(), payload.size())) return 0;
    bool answered = true;
    try {
      switch (request.op) {
        case kOpenFile: answered = OpenFile(documents, request.document, payload); break;
        case kLoadData: answered = LoadData(documents, request.document, payload); break;
        case kPageText: answered = PageText(documents, request.document, request.arg); break;
        case kClose:
          documents.erase(request.document);
          ReturnFreedMemory(documents);
          break;
        default: return 1;
      }
    } catch (const std::bad_alloc&) {
      // Over the memory cap: say so and end, since poppler may not have cleaned up after itself.
      Answer(PDFLIB_READER_OVER_LIMIT, 0);
      SendReplies();
      return 2;
    } catch (...) {
      answered = Answer(PDFLIB_DAMAGED, 0);
    }
    if (!answered || !SendReplies()) return 0;
  }
}
