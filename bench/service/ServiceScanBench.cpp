// Benchmark of the service's start-up scan: the service process under the service
// manager on a corpus of invoice PDFs and XMLs, against a plain loop doing the same work
// with poppler and CLucene directly; then the restart scan of an unchanged folder
// (snapshot, filtered walk, cleaning) at growing catalogue sizes. One line per figure.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceProcess.h"
#include "indexlib/Indexmill.h"
#include "service/IndexingController.h"
#include "support/Files.h"
#include "support/InvoiceXml.h"
#include "support/PdfWriter.h"
#include "support/Shell.h"

// The plain loop, in its own file: the engine's TCHAR is not ours. Returns its poppler CPU.
double PlainLoop(const std::filesystem::path& corpus, const std::filesystem::path& index);

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string g_bin, g_source;

using bench::ProcessOf;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::WriteFile;

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string InvoiceXml(int n) {
  testsupport::UblInvoice invoice;
  invoice.number = "INV-" + std::to_string(n);
  invoice.note = "office supplies, toner and paper for the accounting department";
  invoice.amount = std::to_string(100 + n % 900) + ".00";
  return testsupport::UblInvoiceXml(invoice);
}

std::vector<std::string> InvoicePages(int n) {
  std::vector<std::string> pages;
  const int count = 1 + n % 3;
  for (int p = 1; p <= count; ++p) {
    std::string text = "INVOICE INV-" + std::to_string(n) + "\nCedar Office Supply, page " + std::to_string(p) + "\n";
    for (int line = 0; line < 25; ++line)
      text += std::to_string(line + 1) + " x article " + std::to_string((n * 31 + line) % 977) + " at " +
              std::to_string(10 + (n + line) % 90) + ".00 EUR\n";
    pages.push_back(text);
  }
  return pages;
}

void MakeCorpus(const fs::path& dir, int documents) {
  // WritePdf makes no directory: without this the first PDF went missing.
  fs::create_directories(dir);
  for (int n = 0; n < documents; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "INV-%06d", n);
    testsupport::WritePdf((dir / (std::string(name) + ".pdf")).string(), InvoicePages(n));
    WriteFile(dir / (std::string(name) + ".xml"), InvoiceXml(n));
  }
}

// The catalogue's stamp of a file's modification time (gmtime's fields as they stand).
std::string StampOf(const std::string& path) {
  struct stat st {};
  struct tm tm {};
  if (::stat(path.c_str(), &st) != 0 || !::gmtime_r(&st.st_mtime, &tm)) return "?";
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%.4d%.2d%.2d%.2d%.2d%.2d", tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return stamp;
}

std::string RelativeTo(const fs::path& base, const std::string& path) {
  const std::string prefix = base.string() + "/";
  return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
}

// The benchmark's query set over the catalogue the scan built: each query's hits as sorted
// lines of the path below the archive and whether the stamp is the file's, so that two
// builds' catalogues (of two corpora made alike) can be compared for what they find.
std::string QuerySetResults(const fs::path& archive) {
  const fs::path catalogue = archive / "Catalogue_IS" / "BENCH";
  static const char* const kQueries[] = {"invoice",
                                         "toner",
                                         "Cedar",
                                         "article",
                                         "\"office supplies\"",
                                         "\"page 2\"",
                                         "EUR",
                                         "accounting",
                                         "INV-17",
                                         "977",
                                         "paper AND toner",
                                         "supplies OR article",
                                         "path:Invoices",
                                         "INV*",
                                         "42.00",
                                         "nothing-like-this"};
  std::string out;
  std::string cat = catalogue.string();
  for (const char* query : kQueries) {
    std::string text = query;
    LSearcher searcher;
    LSearcher::Result* result = searcher.Search(text.data(), cat.data());
    std::vector<std::string> hits;
    int count = LSearcher::kSearchFailed;
    if (result) {
      count = result->count;
      for (int i = 0; i < result->count; ++i) {
        const std::string path = result->paths[i] ? result->paths[i] : "";
        const std::string stamp = result->dates[i] ? result->dates[i] : "";
        hits.push_back(RelativeTo(archive, path) +
                       (stamp == StampOf(path) ? " stamp as the file's" : " stamp " + stamp));
      }
      searcher.ReleaseResult(result);
    }
    std::sort(hits.begin(), hits.end());
    out += "query " + text + ": " + std::to_string(count) + " hits\n";
    for (const std::string& hit : hits) out += "  " + hit + "\n";
  }
  return out;
}

// A short digest of a text (FNV-1a), to print beside the query set's figures.
unsigned long long Digest(const std::string& text) {
  unsigned long long h = 1469598103934665603ULL;
  for (const unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

// With VELTRANE_BENCH_CALLGRIND set to a file, the service program runs under callgrind
// (its PDF readers apart) and leaves its profile there: the program file becomes a script
// that starts the real program under valgrind. valgrind cannot follow the clone() that
// starts a reader in the shared address space: profile a build whose reader start forks
// instead (the one platform/pdf/readerspawn.cpp uses under ThreadSanitizer). Under
// callgrind the scan runs some fifty times slower, so its one-second bursts hold fewer
// documents and it commits more often than it would.
void ProfileServiceIfAsked(const fs::path& program) {
  const char* out = std::getenv("VELTRANE_BENCH_CALLGRIND");
  if (!out || !*out) return;
  fs::rename(program / "Veltrane", program / "Veltrane.real");
  // valgrind reads the symbol tables; the debugging information the compiler wrote may be
  // newer than it reads.
  Run("objcopy --strip-debug " + Quote((program / "Veltrane.real").string()));
  for (const auto& entry : fs::directory_iterator(program))
    if (entry.path().filename().string().rfind("lib", 0) == 0 && !entry.is_symlink())
      Run("objcopy --strip-debug " + Quote(entry.path().string()));
  WriteFile(program / "Veltrane", "#!/bin/sh\nexec valgrind --tool=callgrind --callgrind-out-file=" + Quote(out) + " " +
                                      Quote((program / "Veltrane.real").string()) + " \"$@\"\n");
  fs::permissions(program / "Veltrane", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The start-up scan of the service program itself, under the service manager.
void ServiceScan(const fs::path& work, const fs::path& archive, int documents) {
  const fs::path program = work / "program";
  const std::string list = (work / "Pellavox Folders.xml").string();
  if (!bench::InstallBenchService(work, archive, program, list, g_bin, g_source)) {
    std::printf("service scan: installation failed\n");
    return;
  }
  ProfileServiceIfAsked(program);
  const auto start = Clock::now();
  Run(Quote(g_bin + "/vsc") + " start 'Pella Vox Indexing Service'");
  bench::ProcessSample figures, reader;
  const std::string exe = (program / "Veltrane").string();
  // The PDF library's reader processes work for the service: their CPU and memory count
  // too. Those that ended were reaped by the service, which counts their CPU as its
  // children's; those that run are sampled.
  const std::string readerExe = (program / "pdftextkit-reader").string();
  double reapedCpu = 0;
  long togetherKiB = 0;  // the largest sum of the processes' resident memory at one sampling
  auto sample = [&] {
    const pid_t service = ProcessOf(exe);
    if (service) {
      figures = bench::SampleOf(service);
      reapedCpu = bench::ReapedChildrenCpuSeconds(service);
    }
    bench::ProcessSample readers;
    for (const pid_t helper : bench::ProcessesOf(readerExe)) {
      const bench::ProcessSample one = bench::SampleOf(helper);
      readers.cpuSeconds += one.cpuSeconds;
      readers.residentKiB += one.residentKiB;
      readers.peakKiB += one.peakKiB;
    }
    reader.cpuSeconds = readers.cpuSeconds;
    reader.peakKiB = std::max(reader.peakKiB, readers.peakKiB);
    togetherKiB = std::max(togetherKiB, (service ? figures.residentKiB : 0) + readers.residentKiB);
  };
  while (ReadFile(program / "PXIndexing.log").find("starting monitoring for folder Bench") == std::string::npos) {
    sample();
    if (Clock::now() - start > std::chrono::hours(2)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  sample();
  const double serviceCpu = figures.cpuSeconds;
  reader.cpuSeconds += reapedCpu;
  figures.cpuSeconds += reader.cpuSeconds;
  WriteFile(program / "_stop_", "stop\r\n");
  Run(Quote(g_bin + "/vsc") + " stop 'Pella Vox Indexing Service'");
  for (int i = 0; i < 600 && ProcessOf(exe); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::printf("service start-up scan, %d PDFs + %d XMLs: CPU %.2f s (user + system; service and PDF readers)\n",
              documents, documents, figures.cpuSeconds);
  std::printf("service start-up scan: CPU per PDF %.3f ms (service %.2f s, PDF readers %.2f s)\n",
              1000.0 * figures.cpuSeconds / documents, serviceCpu, reader.cpuSeconds);
  std::printf(
      "service start-up scan: peak memory service %.1f MiB + PDF reader %.1f MiB = %.1f MiB; "
      "together at one sampling at most %.1f MiB\n",
      static_cast<double>(figures.peakKiB) / 1024.0, static_cast<double>(reader.peakKiB) / 1024.0,
      static_cast<double>(figures.peakKiB + reader.peakKiB) / 1024.0, static_cast<double>(togetherKiB) / 1024.0);
  std::printf("service start-up scan: wall %.2f s (with the service's pauses)\n", wall);
  std::printf("service start-up scan: peak memory %.1f MiB\n", static_cast<double>(figures.peakKiB) / 1024.0);
  const std::string found = QuerySetResults(archive);
  std::printf("service start-up scan: query set results digest %016llx (%zu bytes)\n", Digest(found), found.size());
  if (const char* out = std::getenv("VELTRANE_BENCH_QUERY_RESULTS")) WriteFile(out, found);
  std::fflush(stdout);
  WriteFile(work / "service-cpu", std::to_string(figures.cpuSeconds));
  WriteFile(work / "service-own-cpu", std::to_string(serviceCpu));
}

// The memory of a started, idle service over several folders, its readers included: each
// reading thread's reader ends once idle, so an idle service runs none (before, one reader
// stayed for good after the first PDF).
void IdleService(const fs::path& work, int folders, int documentsEach) {
  const fs::path program = work / "program";
  const std::string list = (work / "Pellavox Folders.xml").string();
  std::string xml;
  for (int f = 1; f <= folders; ++f) {
    const std::string name = "Idle" + std::to_string(f);
    MakeCorpus(work / "data" / name / "Invoices", documentsEach);
    xml += bench::BenchFolderXml("IDLE" + std::to_string(f), name, work / "data" / name);
  }
  if (!bench::InstallBenchService(work, work / "data", program, list, g_bin, g_source, xml)) {
    std::printf("idle service: installation failed\n");
    return;
  }
  // The readers' idle limit (5 minutes) shortened to 10 s for this run, so that the figure
  // after it comes 15 s after the start.
  ::setenv("VELTRANE_PDF_READER_IDLE", "10", 1);
  Run(Quote(g_bin + "/vsc") + " start 'Pella Vox Indexing Service'");
  ::unsetenv("VELTRANE_PDF_READER_IDLE");
  const std::string last = "starting monitoring for folder Idle" + std::to_string(folders);
  const auto start = Clock::now();
  while (ReadFile(program / "PXIndexing.log").find(last) == std::string::npos &&
         Clock::now() - start < std::chrono::minutes(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string exe = (program / "Veltrane").string(), readerExe = (program / "pdftextkit-reader").string();
  auto report = [&](const char* when) {
    const pid_t service = ProcessOf(exe);
    const long serviceKiB = service ? bench::SampleOf(service).residentKiB : 0;
    long readersKiB = 0;
    const std::vector<pid_t> readers = bench::ProcessesOf(readerExe);
    for (const pid_t reader : readers) readersKiB += bench::SampleOf(reader).residentKiB;
    std::printf(
        "idle service, %d folders, %s: service %.1f MiB + %zu PDF readers %.1f MiB = %.1f MiB (target: no more than "
        "the service with one reader kept, as before)\n",
        folders, when, static_cast<double>(serviceKiB) / 1024.0, readers.size(),
        static_cast<double>(readersKiB) / 1024.0, static_cast<double>(serviceKiB + readersKiB) / 1024.0);
  };
  report("right after its start");
  std::this_thread::sleep_for(std::chrono::seconds(15));  // past the readers' idle limit
  report("15 s later");
  std::fflush(stdout);
  WriteFile(program / "_stop_", "stop\r\n");
  Run(Quote(g_bin + "/vsc") + " stop 'Pella Vox Indexing Service'");
  for (int i = 0; i < 600 && ProcessOf(exe); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

template <class Work>
bench::ProcessSample InChild(Work work, double* wallSeconds) {
  const auto start = Clock::now();
  const bench::ProcessSample sample = bench::RunInChild(work);
  *wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  return sample;
}

class PauseCutter : public MonitorListener {
 public:
  explicit PauseCutter(CEvent* event) : event_(event) {}
  void ReportStatus(int state, CString) override {
    if (state == STATUS_KEEPALIVE || state == STATUS_WAITING) event_->SetEvent();
  }

 private:
  CEvent* event_;
};

// A folder whose catalogue already holds every file unchanged: `documents` PDFs in
// first-level directories of 1,000, and a first-level directory "Small" of 4 more.
void BuildUnchangedFolder(const fs::path& archive, const fs::path& catalogue, int documents) {
  LIndexer indexer;
  std::string cat = catalogue.string();
  fs::create_directories(catalogue);
  void* writer = indexer.GetWriter(cat.data());
  const std::string pdf = testsupport::BuildPdf({"small"});
  auto add = [&](const std::string& name, int n) {
    WriteFile(archive / name, pdf);
    std::string path = (archive / name).string();
    std::string text = "invoice " + std::to_string(n);
    indexer.IndexFromContent(writer, path.data(), text.data());
  };
  for (int n = 0; n < documents; ++n) {
    char name[64];
    std::snprintf(name, sizeof name, "Docs%03d/INV-%07d.pdf", n / 1000, n);
    add(name, n);
  }
  for (int n = 0; n < 4; ++n) add("Small/INV-S" + std::to_string(n) + ".pdf", documents + n);
  indexer.ReleaseWriter(writer);
}

// How many documents the catalogue holds under a directory (given with its separator).
int CataloguedUnder(const fs::path& catalogue, const std::string& directory) {
  std::string query = "path:\"" + directory + "\"";
  std::string cat = catalogue.string();
  LSearcher searcher;
  LSearcher::Result* result = searcher.Search(query.data(), cat.data());
  if (!result) return 0;
  int count = 0;
  for (int i = 0; i < result->count; ++i)
    if (result->paths[i] && std::strncmp(result->paths[i], directory.c_str(), directory.size()) == 0) ++count;
  searcher.ReleaseResult(result);
  return count;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The service program itself restarted on an unchanged folder: its CPU until the folder
// start has ended. Then a first-level directory of 4 documents renamed: what the service and
// its PDF reader spend on it, counted until a minute and a quarter after the rename, within
// which a new start of the whole folder would have come.
void ServiceRestart(const fs::path& work, int documents) {
  const fs::path archive = work / "archive";
  const fs::path catalogue = archive / "Catalogue_IS" / "BENCH";
  BuildUnchangedFolder(archive, catalogue, documents);
  const fs::path program = work / "program";
  const std::string list = (work / "Pellavox Folders.xml").string();
  if (!bench::InstallBenchService(work, archive, program, list, g_bin, g_source)) {
    std::printf("service restart: installation failed\n");
    return;
  }
  const std::string exe = (program / "Veltrane").string();
  const std::string readerExe = (program / "pdftextkit-reader").string();
  const fs::path log = program / "PXIndexing.log";
  const std::string started = "starting monitoring for folder Bench";
  auto cpu = [&] {
    const pid_t service = ProcessOf(exe), helper = ProcessOf(readerExe);
    return (service ? bench::SampleOf(service).cpuSeconds : 0.0) + (helper ? bench::SampleOf(helper).cpuSeconds : 0.0);
  };
  const auto start = Clock::now();
  Run(Quote(g_bin + "/vsc") + " start 'Pella Vox Indexing Service'");
  while (ReadFile(log).find(started) == std::string::npos && Clock::now() - start < std::chrono::hours(1))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double restartCpu = cpu();
  std::printf("service restart, nothing changed, %d catalogued documents: service process CPU %.2f s, wall %.2f s%s\n",
              documents, restartCpu, std::chrono::duration<double>(Clock::now() - start).count(),
              documents == 100000 ? " (target: CPU under 4.62 s)" : "");
  std::fflush(stdout);

  const std::string from = (archive / "Small").string() + "/", to = (archive / "Small2").string() + "/";
  const double before = cpu();
  const auto renamed = Clock::now();
  fs::rename(archive / "Small", archive / "Small2");
  while ((CataloguedUnder(catalogue, to) != 4 || CataloguedUnder(catalogue, from) != 0) &&
         Clock::now() - renamed < std::chrono::minutes(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double caughtUp = std::chrono::duration<double>(Clock::now() - renamed).count();
  // A new start of the folder, if one comes, starts within a minute and ends with its line.
  while (Clock::now() - renamed < std::chrono::seconds(75)) std::this_thread::sleep_for(std::chrono::seconds(1));
  while (CountOf(ReadFile(log), started) == 2 && Clock::now() - renamed < std::chrono::minutes(30))
    std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf(
      "service, renamed first-level directory of 4 documents beside %d: CPU %.2f s (service and PDF reader, "
      "75 s from the rename; catalogue exact after %.1f s; folder started again: %s)\n",
      documents, cpu() - before, caughtUp, CountOf(ReadFile(log), started) > 1 ? "yes" : "no");
  std::fflush(stdout);
  WriteFile(program / "_stop_", "stop\r\n");
  Run(Quote(g_bin + "/vsc") + " stop 'Pella Vox Indexing Service'");
  for (int i = 0; i < 600 && ProcessOf(exe); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A restart's scan of a folder whose catalogue already holds every file unchanged, in a
// child process of the benchmark (the folder start alone).
void RestartScan(const fs::path& work, int documents) {
  const fs::path archive = work / "archive";
  const fs::path catalogue = archive / "Catalogue_IS" / "BIG";
  BuildUnchangedFolder(archive, catalogue, documents);
  const fs::path configFile = work / "VeltraneConfig.xml";
  WriteFile(configFile, "<PXIndexingConfig><DisableMonitoring>TRUE</DisableMonitoring></PXIndexingConfig>");
  CIndexingConfig config{CString(configFile.string())};
  config.ProgramDirectory = CString(work.string() + "/");
  CEvent event(FALSE, FALSE);
  PauseCutter cutter(&event);
  double wall = 0;
  const bench::ProcessSample figures = InChild(
      [&] {
        CIndexingController controller(&config);
        controller.AddListener(&cutter);
        PX::CFolder folder;
        folder.SetReference("BIG");
        folder.SetName("Big");
        folder.SetArchivePath(CString(archive.string()));
        folder.SetUseMIS(TRUE);
        controller.StartFolder(folder, &event);
      },
      &wall);
  std::printf(
      "restart scan, nothing changed, %d catalogued documents: wall %.2f s, CPU %.2f s, peak memory %.1f MiB%s\n",
      documents, wall, figures.cpuSeconds, static_cast<double>(figures.peakKiB) / 1024.0,
      documents == 100000 ? " (target: CPU under 4.62 s)" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int documents = 5000;
  std::vector<int> sizes = {10000, 100000};
  bool service = true;
  bool restartOnly = false;  // the service restart figures alone
  bool scanOnly = false;     // the first scan's figures alone
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--documents" && i + 1 < argc)
      documents = std::atoi(argv[++i]);
    else if (opt == "--sizes" && i + 1 < argc) {
      sizes.clear();
      std::stringstream list(argv[++i]);
      for (std::string s; std::getline(list, s, ',');) sizes.push_back(std::atoi(s.c_str()));
    } else if (opt == "--no-service")
      service = false;
    else if (opt == "--service-restart-only")
      restartOnly = true;
    else if (opt == "--scan-only")
      scanOnly = true;
    else {
      std::fprintf(stderr,
                   "usage: service_scan_bench [--documents N] [--sizes N,N...] [--no-service | "
                   "--service-restart-only | --scan-only]\n");
      return 2;
    }
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  g_bin = fs::canonical("/proc/self/exe").parent_path().string();
  g_source = VELTRANE_SOURCE_DIR;
  const fs::path work = fs::temp_directory_path() / ("veltrane-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  if (restartOnly) {
    for (int size : sizes) {
      ServiceRestart(work / ("service-restart-" + std::to_string(size)), size);
      fs::remove_all(work);
    }
    return 0;
  }
  const fs::path archive = work / "data" / "Archive";
  MakeCorpus(archive / "Invoices", documents);

  if (service) ServiceScan(work / "service", archive, documents);
  if (service && !scanOnly) IdleService(work / "idle", 4, 50);

  double wall = 0;
  const fs::path popplerFile = work / "plain-poppler-cpu";
  const bench::ProcessSample plain = InChild(
      [&] { WriteFile(popplerFile, std::to_string(PlainLoop(archive / "Invoices", work / "plain-index"))); }, &wall);
  const double popplerCpu = std::atof(ReadFile(popplerFile).c_str());
  const double ownPart = plain.cpuSeconds - popplerCpu;
  std::printf(
      "plain loop (poppler + CLucene, poppler's state kept), same corpus: CPU %.2f s (poppler %.2f s, CLucene and "
      "XML part %.2f s), wall %.2f s, peak memory %.1f MiB\n",
      plain.cpuSeconds, popplerCpu, ownPart, wall, static_cast<double>(plain.peakKiB) / 1024.0);
  if (service) {
    const double serviceCpu = std::atof(ReadFile(work / "service" / "service-cpu").c_str());
    const double ownCpu = std::atof(ReadFile(work / "service" / "service-own-cpu").c_str());
    std::printf("service process CPU (readers apart) / plain loop's CLucene and XML part: %.2f (target 2.0 or less)\n",
                ownPart > 0 ? ownCpu / ownPart : 0.0);
    std::printf("first scan CPU (readers counted) / plain loop keeping poppler's state: %.2f (target 1.15 or less)\n",
                plain.cpuSeconds > 0 ? serviceCpu / plain.cpuSeconds : 0.0);
  }
  std::fflush(stdout);
  if (scanOnly) {
    fs::remove_all(work);
    return 0;
  }

  for (int size : sizes) {
    const fs::path restart = work / ("restart-" + std::to_string(size));
    RestartScan(restart, size);
    fs::remove_all(restart);
    if (!service) continue;
    const fs::path serviceRestart = work / ("service-restart-" + std::to_string(size));
    ServiceRestart(serviceRestart, size);
    fs::remove_all(serviceRestart);
  }
  fs::remove_all(work);
  return 0;
}
