// What the PDF readers cost the service as PDFs trickle in, and while the reader cannot run:
// - the CPU per PDF (the service and its readers) when PDFs arrive 3 s, 11 s, 60 s and 600 s
//   apart (target: each within 1.5 x the 3-s figure). The 600-s rhythm is simulated: the
//   reader's idle limit (5 minutes) has passed at each arrival, which the run gets with a
//   1-s idle limit (VELTRANE_PDF_READER_IDLE) and PDFs 11 s apart;
// - the memory of the idle service (and any reader) once its readers' idle limit has passed
//   after the last PDF, as 10 minutes after it (target: no more than the service whose reader
//   ended 10 s after its last document: 12.4 MiB here, by this same measure);
// - the service's CPU while the reader program cannot run and 200 PDFs wait (target: under
//   0.1 % of a core);
// - the idle service's CPU over a minute, with no PDF and no reader (every thread blocks until
//   its event or a due time; target: under 0.1 % of a core).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ServiceProcess.h"
#include "support/Files.h"
#include "support/PdfWriter.h"
#include "support/Shell.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::Quote;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

std::string g_bin = VELTRANE_BIN_DIR, g_source = VELTRANE_SOURCE_DIR;

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class Service {
 public:
  explicit Service(const fs::path& work) : work_(work), program_(work / "program"), archive_(work / "data") {
    fs::create_directories(archive_ / "Invoices");
    ok_ = bench::InstallBenchService(work_, archive_, program_, (work_ / "Pellavox Folders.xml").string(), g_bin,
                                     g_source);
  }
  bool Start() {
    if (!ok_) return false;
    fs::remove(program_ / "_stop_");
    fs::remove(program_ / "PXIndexing.log");
    Run(Quote(g_bin + "/vsc") + " start 'Pella Vox Indexing Service'");
    const auto start = Clock::now();
    while (ReadFile(program_ / "PXIndexing.log").find("starting monitoring for folder Bench") == std::string::npos) {
      if (Clock::now() - start > std::chrono::minutes(5)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  }
  void Stop() {
    WriteFile(program_ / "_stop_", "stop\r\n");
    Run(Quote(g_bin + "/vsc") + " stop 'Pella Vox Indexing Service'");
    for (int i = 0; i < 600 && bench::ProcessOf(Exe()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The service's CPU with its readers': live threads to the nanosecond, ended readers (reaped
  // by the service) from its children's total. A reader ended between two samples counts
  // whole in the second and live in the first: their difference is its time in between.
  struct CpuSample {
    double seconds = 0;
    std::vector<pid_t> serviceThreads;
  };
  CpuSample Cpu() const {
    CpuSample sample;
    const pid_t service = bench::ProcessOf(Exe());
    if (!service) return sample;
    const bench::ThreadsCpu own = bench::ThreadsCpuOf(service);
    sample.seconds = own.seconds + bench::ReapedChildrenCpuSeconds(service);
    sample.serviceThreads = own.threads;
    for (const pid_t reader : bench::ProcessesOf(ReaderExe())) sample.seconds += bench::ThreadsCpuOf(reader).seconds;
    return sample;
  }
  double ResidentMiB() const {
    const pid_t service = bench::ProcessOf(Exe());
    long kib = service ? bench::SampleOf(service).residentKiB : 0;
    for (const pid_t reader : bench::ProcessesOf(ReaderExe())) kib += bench::SampleOf(reader).residentKiB;
    return static_cast<double>(kib) / 1024.0;
  }
  size_t Readers() const { return bench::ProcessesOf(ReaderExe()).size(); }
  // A PDF arriving whole (written beside the tree, renamed in).
  fs::path Arrive(const std::string& name) {
    const fs::path staging = work_ / "staging" / name;
    fs::create_directories(staging.parent_path());
    testsupport::WritePdf(staging.string(), {"INVOICE " + name + "\nCedar Office Supply\n1 x toner at 49.00 EUR"});
    const fs::path target = archive_ / "Invoices" / name;
    fs::rename(staging, target);
    return target;
  }
  // Until the catalogue holds `count` documents.
  bool WaitForCatalogued(int count, std::chrono::seconds limit) const {
    const std::string catalogue = (archive_ / "Catalogue_IS" / "BENCH").string();
    const auto start = Clock::now();
    while (Clock::now() - start < limit) {
      if (CountOf(catalogue) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }
  fs::path ReaderProgram() const { return program_ / "pdftextkit-reader"; }
  std::string ErrorLog() const { return ReadFile(program_ / "VeltranelogError.txt"); }

 private:
  static int CountOf(const std::string& catalogue);
  std::string Exe() const { return (program_ / "Veltrane").string(); }
  std::string ReaderExe() const { return (program_ / "pdftextkit-reader").string(); }
  fs::path work_, program_, archive_;
  bool ok_ = false;
};

}  // namespace

// The catalogue's document count, from the index library.
int CatalogueCount(const std::string& catalogue);
int Service::CountOf(const std::string& catalogue) { return CatalogueCount(catalogue); }

namespace {

// CPU per PDF with `count` PDFs `seconds` apart; the service already runs.
double CpuPerPdf(Service& service, const std::string& tag, int count, int seconds, int* catalogued) {
  static int total = 0;
  const Service::CpuSample before = service.Cpu();
  for (int n = 0; n < count; ++n) {
    service.Arrive(tag + "-" + std::to_string(n) + ".pdf");
    ++total;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
  *catalogued = service.WaitForCatalogued(total, std::chrono::seconds(120)) ? count : 0;
  std::this_thread::sleep_for(std::chrono::seconds(12));  // past the settle time of the last
  const Service::CpuSample after = service.Cpu();
  // A thread begun meanwhile is counted whole; one that ended took its time along.
  if (!std::includes(after.serviceThreads.begin(), after.serviceThreads.end(), before.serviceThreads.begin(),
                     before.serviceThreads.end()))
    std::printf("(%s: a service thread ended meanwhile; the figure misses its time)\n", tag.c_str());
  return (after.seconds - before.seconds) / count;
}

void Rhythms(const fs::path& work) {
  Service service(work);
  if (!service.Start()) {
    std::printf("reader cost: the service did not start\n");
    return;
  }
  struct Rhythm {
    int seconds, count;
  };
  double first = 0;
  for (const Rhythm r : {Rhythm{3, 8}, Rhythm{11, 6}, Rhythm{60, 4}}) {
    int catalogued = 0;
    const double perPdf = CpuPerPdf(service, "every" + std::to_string(r.seconds), r.count, r.seconds, &catalogued);
    if (first == 0) first = perPdf;
    std::printf(
        "PDFs %d s apart: CPU per PDF %.3f s (service and readers; %d of %d catalogued) (target %.3f s or less)\n",
        r.seconds, perPdf, catalogued, r.count, 1.5 * first);
    std::fflush(stdout);
  }
  service.Stop();

  // 600 s apart: the idle reader has ended at each arrival.
  ::setenv("VELTRANE_PDF_READER_IDLE", "1", 1);
  const bool started = service.Start();
  ::unsetenv("VELTRANE_PDF_READER_IDLE");
  if (!started) return;
  int catalogued = 0;
  const double perPdf = CpuPerPdf(service, "every600", 5, 11, &catalogued);
  std::printf(
      "PDFs 600 s apart (simulated: each meets no reader, as after the 5-minute idle limit): CPU per PDF %.3f s (%d "
      "of 5 catalogued) (target %.3f s or less)\n",
      perPdf, catalogued, 1.5 * first);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::printf(
      "idle service past its readers' idle limit after the last PDF (as 10 minutes after it): %.1f MiB, %zu "
      "readers (target 12.4 MiB or less: the service whose reader ended 10 s after its last document)\n",
      service.ResidentMiB(), service.Readers());
  std::fflush(stdout);
  service.Stop();
}

void ReaderCannotRun(const fs::path& work) {
  Service service(work);
  if (!service.Start()) return;
  ::chmod(service.ReaderProgram().c_str(), 0644);
  constexpr int kWaiting = 200;
  for (int n = 0; n < kWaiting; ++n) service.Arrive("down-" + std::to_string(n) + ".pdf");
  // Every PDF has been met once (settled and tried) before the measure starts.
  std::this_thread::sleep_for(std::chrono::seconds(40));
  const double before = service.Cpu().seconds;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(120));
  const double cpu = service.Cpu().seconds - before;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "reader cannot run, %d PDFs waiting: service CPU %.3f s in %.0f s = %.3f %% of a core (target under 0.1 %%)\n",
      kWaiting, cpu, wall, 100.0 * cpu / wall);
  ::chmod(service.ReaderProgram().c_str(), 0755);
  service.Stop();
}

void IdleService(const fs::path& work) {
  Service service(work);
  if (!service.Start()) return;
  std::this_thread::sleep_for(std::chrono::seconds(10));  // past the start's settling
  const double before = service.Cpu().seconds;
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(60));
  const double cpu = service.Cpu().seconds - before;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("idle service: CPU %.3f s in %.0f s = %.3f %% of a core (target under 0.1 %%)\n", cpu, wall,
              100.0 * cpu / wall);
  std::fflush(stdout);
  service.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = fs::temp_directory_path() / ("veltrane-reader-cost-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "rhythms") Rhythms(work / "rhythms");
  if (only.empty() || only == "down") ReaderCannotRun(work / "down");
  if (only.empty() || only == "idle") IdleService(work / "idle");
  fs::remove_all(work);
  return 0;
}
