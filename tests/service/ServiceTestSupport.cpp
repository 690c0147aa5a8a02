// Helpers of the service tests.
#include "ServiceTestSupport.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "indexlib/Indexmill.h"
#include "support/InvoiceXml.h"
#include "support/PdfWriter.h"
#include "support/Shell.h"
#include "support/Wait.h"

namespace servicetest {

// Each page gets the same text followed by its own page number, so with pages = 2 and text
// "invoice x" the pages read "invoice x\npage 1" and "invoice x\npage 2". Missing parent
// directories are created first, and a failed write throws instead of leaving the test to go on
// without the file.
void WriteInvoicePdf(const fs::path& path, const std::string& text, int pages) {
  fs::create_directories(path.parent_path());
  std::vector<std::string> texts;
  for (int p = 1; p <= pages; ++p) texts.push_back(text + "\npage " + std::to_string(p));
  if (!testsupport::WritePdf(path.string(), texts)) throw std::runtime_error("cannot write " + path.string());
}

// The invoice number is the only field that varies, so tests tell XML documents apart by the
// number they pass.
void WriteInvoiceXml(const fs::path& path, const std::string& number) {
  testsupport::UblInvoice invoice;
  invoice.number = number;
  invoice.note = "office supplies";
  WriteFile(path, testsupport::UblInvoiceXml(invoice));
}

// The processing and scanning paths are left out of a folder's element when they are empty, while
// reference, name, archive path and the UseMIS flag are always written.
std::string FoldersListXml(const std::vector<FolderSpec>& folders) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Folders>\n";
  for (const auto& f : folders) {
    xml += "  <Folder><Reference>" + f.reference + "</Reference><Name>" + f.name + "</Name>";
    xml += "<ArchivePath>" + f.archive + "</ArchivePath>";
    if (!f.processing.empty()) xml += "<ProcessingPath>" + f.processing + "</ProcessingPath>";
    if (!f.scanning.empty()) xml += "<ScanningPath>" + f.scanning + "</ScanningPath>";
    xml += std::string("<Catalogue><UseMIS>") + (f.useMis ? "TRUE" : "FALSE") + "</UseMIS></Catalogue></Folder>\n";
  }
  return xml + "</Folders>\n";
}

// Booleans are written as TRUE or FALSE, the same spelling the folders list uses for UseMIS.
std::string ConfigXml(const ConfigSpec& c) {
  return "<PXIndexingConfig><PathFoldersList>" + c.foldersList + "</PathFoldersList><PathCatalogues>" + c.catalogues +
         "</PathCatalogues><PathLogs>" + c.logs + "</PathLogs><Priority>" + c.priority +
         "</Priority><DisableMonitoring>" + (c.disableMonitoring ? "TRUE" : "FALSE") +
         "</DisableMonitoring><IsDebugAction>" + (c.debug ? "TRUE" : "FALSE") + "</IsDebugAction></PXIndexingConfig>";
}

// The searcher takes a mutable character buffer, so the path is copied into a local string first.
int CatalogueCount(const std::string& catalogue) {
  LSearcher searcher;
  std::string dir = catalogue;
  return searcher.Count(dir.data());
}

// The query restricts hits to paths under the given directory. The results are copied out before
// the result is released, then sorted so that tests can compare them directly with an expected
// vector.
std::vector<std::string> CataloguePaths(const std::string& catalogue, const std::string& directory) {
  LSearcher searcher;
  std::string query = "path:\"" + directory + "\"";
  std::string dir = catalogue;
  std::vector<std::string> paths;
  LSearcher::Result* result = searcher.Search(query.data(), dir.data());
  for (int i = 0; i < result->count; ++i) paths.push_back(result->paths[i]);
  searcher.ReleaseResult(result);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Returns how many documents the query matched, not how many times the text occurs in them.
int CatalogueHits(const std::string& catalogue, const std::string& query) {
  LSearcher searcher;
  std::string text = query, dir = catalogue;
  LSearcher::Result* result = searcher.Search(text.data(), dir.data());
  const int count = result->count;
  searcher.ReleaseResult(result);
  return count;
}

// A reader counts as hanging when its wait channel mentions pause, meaning it sleeps there rather
// than being busy reading.
bool AProcessHangs(const fs::path& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) != program) continue;
    if (ReadFile(entry.path() / "wchan").find("pause") != std::string::npos) return true;
  }
  return false;
}

// Polls the condition every 100 ms until it holds or the limit runs out.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  return testsupport::WaitFor(condition, limit, std::chrono::milliseconds(100));
}

namespace {
const char* const kServiceName = "Pella Vox Indexing Service";

// The service manager detaches the service (it forks twice, and the service's watcher
// stays as its parent): the test adopts the watcher instead of init, so that it can learn
// how the service ended (the watcher ends as the service did).
void AdoptOrphanedServices() {
  // The static makes the prctl call happen once per test process, however many services are
  // created. As a subreaper the test receives orphaned descendants, so it can reap the watcher and
  // read its exit status.
  static const bool adopted = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  (void)adopted;
}

// The command name in parentheses may itself hold spaces or ')', so parsing starts after the last
// ')'. For "123 (a b) S 45 …" the fields read are state "S" and parent 45. A process that is gone
// gives an empty file and 0.
pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// The process of the test's to reap for how the service ended: the service itself when
// the test started it, else its watcher, which the test adopted.
pid_t Reapable(pid_t service) {
  // When the service's parent is a child of the test, that parent is the adopted watcher and is
  // returned. Otherwise the test started the service itself, as with RunInForeground, and the
  // service is returned.
  if (service <= 0) return service;
  const pid_t parent = ParentOf(service);
  return (parent > 0 && parent != ::getpid() && ParentOf(parent) == ::getpid()) ? parent : service;
}

std::string Describe(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// Waits (bounded) for a child of the test to end and says how it did; empty when it did not.
std::string Reap(pid_t pid, int limitSeconds) {
  std::string how;
  WaitUntil(
      [&] {
        int status = 0;
        // A negative result, for example for a process the test cannot wait for, ends the polling
        // with a description instead of waiting out the limit.
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid)
          how = Describe(status);
        else if (got < 0)
          how = "not a child of the test";
        return !how.empty();
      },
      std::chrono::seconds(limitSeconds));
  return how;
}
}  // namespace

// The service manager's database, run directory, registry and event log are all pointed under
// root, so each InstalledService has its own state.
InstalledService::InstalledService(const fs::path& root, std::string bin, std::string source)
    : bin_(std::move(bin)),
      source_(std::move(source)),
      root_(root),
      program_(root / "program"),
      log_(program_ / "PXIndexing.log") {
  fs::create_directories(program_);
  env_.Set("VELTRANE_SVC_DB", (root / "services").string());
  env_.Set("VELTRANE_SVC_RUN", (root / "run").string());
  env_.Set("VELTRANE_REGISTRY_ROOT", (root / "registry").string());
  env_.Set("VELTRANE_EVENTLOG_FILE", (root / "eventlog.txt").string());
  AdoptOrphanedServices();
}

// A service that was never installed is left alone. Otherwise it is given up to 60 s to stop and
// is killed if that fails.
InstalledService::~InstalledService() {
  if (!installed_) return;
  if (State() != "STOPPED" && !Stop(60)) Kill();
}

void InstalledService::WriteConfig(const ConfigSpec& spec) {
  WriteFile(program_ / "VeltraneConfig.xml", ConfigXml(spec));
}

// installed_ follows the script's exit status, and the destructor's clean-up depends on it.
bool InstalledService::Install(const std::string& foldersList, std::string* output) {
  installed_ = testsupport::RunCommand("bash " + testsupport::Quote(source_ + "/scripts/install-service.sh") + " " +
                                           testsupport::Quote(bin_) + " " + testsupport::Quote(program_.string()) +
                                           " " + testsupport::Quote(foldersList),
                                       output) == 0;
  return installed_;
}

// The config is taken by value, so setting its folders list here does not change the caller's
// spec. The config is written before the install script runs.
bool InstalledService::InstallFolders(const std::vector<FolderSpec>& folders, ConfigSpec config, std::string* output) {
  const fs::path list = root_ / "data" / "Pellavox Folders.xml";
  WriteFile(list, FoldersListXml(folders));
  config.foldersList = list.string();
  WriteConfig(config);
  return Install(list.string(), output);
}

bool InstalledService::Start() {
  // The service empties its activity log when it opens it: remove the last run's first, so
  // that no line of it is taken for one of this run.
  std::error_code ignored;
  fs::remove(log_, ignored);
  return testsupport::RunCommand(testsupport::Quote(bin_ + "/vsc") + " start " + testsupport::Quote(kServiceName)) == 0;
}

// Returns one of the four known state names, the raw STATE line if none of them matches, or an
// empty string when the query printed no STATE.
std::string InstalledService::State() {
  std::string out;
  testsupport::RunCommand(testsupport::Quote(bin_ + "/vsc") + " query " + testsupport::Quote(kServiceName), &out);
  const auto at = out.find("STATE");
  if (at == std::string::npos) return "";
  const auto line = out.substr(at, out.find('\n', at) - at);
  for (const char* state : {"STOPPED", "START_PENDING", "STOP_PENDING", "RUNNING"})
    if (line.find(state) != std::string::npos) return state;
  return line;
}

bool InstalledService::Stop(int limitSeconds) {
  // The process is looked up before the stop, because once the service has ended Pid() finds
  // nothing left to reap.
  const pid_t pid = Reapable(Pid());
  WriteFile(program_ / "_stop_", "stop\r\n");
  testsupport::RunCommand(testsupport::Quote(bin_ + "/vsc") + " stop " + testsupport::Quote(kServiceName));
  // Success needs both the STOPPED state within the limit and, when a process was found, an exit
  // status of 0.
  if (!WaitUntil([&] { return State() == "STOPPED"; }, std::chrono::seconds(limitSeconds))) return false;
  if (pid <= 0) return true;  // already gone before the stop
  lastExit_ = Reap(pid, 60);
  return lastExit_ == "exit 0";
}

// The log is removed here as in Start. The child execs "vsc run", and _exit(127) ends it if the
// exec fails. The parent gets the child's pid, or -1 if fork fails.
pid_t InstalledService::RunInForeground() {
  std::error_code ignored;
  fs::remove(log_, ignored);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string vsc = bin_ + "/vsc";
    ::execl(vsc.c_str(), vsc.c_str(), "run", kServiceName, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Fails at once for a non-positive pid or a refused signal. Otherwise it succeeds only when the
// process is reaped with exit 0 within the limit.
bool InstalledService::Terminate(pid_t pid, int limitSeconds) {
  if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return false;
  lastExit_ = Reap(pid, limitSeconds);
  return lastExit_ == "exit 0";
}

// The service's process: the one running the installed program whose parent does not run it
// too (a reader the service is starting runs the service's program until its exec).
pid_t InstalledService::Pid() {
  const std::string exe = (program_ / "Veltrane").string();
  DIR* proc = ::opendir("/proc");
  std::vector<pid_t> running;
  for (dirent* e; proc && (e = ::readdir(proc));) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::string(e->d_name) + "/exe", ec).string() == exe) running.push_back(pid);
  }
  if (proc) ::closedir(proc);
  // Suppose the service 200 has just forked a reader 210 that has not yet exec'd, so both run the
  // program. Process 210 is skipped because its parent 200 is in the list, and 200 is returned.
  // When no process runs the program, the result is 0.
  for (const pid_t pid : running)
    if (std::find(running.begin(), running.end(), ParentOf(pid)) == running.end()) return pid;
  return 0;
}

namespace {

// A killed process has let go of its files (and the locks on them) once it is a zombie or
// gone; its program file stops showing in /proc a moment before that.
bool HasEnded(pid_t pid) {
  // A missing status file means the process is gone, and state Z means it is a zombie.
  const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  return status.empty() || status.find("State:\tZ") != std::string::npos;
}

}  // namespace

bool InstalledService::Kill() {
  // The reapable process is found before the kill, because a dead service's parent can no longer
  // be read.
  const pid_t pid = Pid(), reapable = Reapable(pid);
  if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return false;
  const bool ended = WaitUntil([&] { return HasEnded(pid); }, std::chrono::seconds(30)) &&
                     WaitUntil([&] { return State() == "STOPPED"; }, std::chrono::seconds(30));
  lastExit_ = Reap(reapable, 5);
  // The result reports only that the process ended and the manager shows STOPPED. The reaped
  // description goes to lastExit_ and may be empty if the reap timed out.
  return ended;
}

std::string InstalledService::Log() { return ReadFile(log_); }

// Every poll rereads the whole activity log and looks for the text anywhere in it.
bool InstalledService::WaitForLine(const std::string& text, int limitSeconds) {
  return WaitUntil([&] { return Log().find(text) != std::string::npos; }, std::chrono::seconds(limitSeconds));
}

// The error log is kept in the program directory, next to the configuration.
std::string InstalledService::ErrorLog() { return ReadFile(program_ / "VeltranelogError.txt"); }

}  // namespace servicetest
