// Helpers of the service tests: temporary trees, invoice files, configuration and
// folders-list files, and catalogue queries through the index library.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace servicetest {

namespace fs = std::filesystem;

using testsupport::TempDir;

using testsupport::ReadFile;
using testsupport::WriteFile;
// A one- or more-page invoice PDF holding `text`.
void WriteInvoicePdf(const fs::path& path, const std::string& text, int pages = 1);
// A small UBL invoice XML.
void WriteInvoiceXml(const fs::path& path, const std::string& number);

struct FolderSpec {
  std::string reference, name, archive, processing, scanning;
  bool useMis = true;
};
std::string FoldersListXml(const std::vector<FolderSpec>& folders);

struct ConfigSpec {
  std::string foldersList, catalogues = "FOLDER_ARCHIVE_PATH", logs, priority = "MEDIUM";
  bool disableMonitoring = false, debug = false;
};
std::string ConfigXml(const ConfigSpec& config);

// Number of documents of a catalogue (-1 without one), and the catalogued paths.
int CatalogueCount(const std::string& catalogue);
std::vector<std::string> CataloguePaths(const std::string& catalogue, const std::string& directory);

// Query hits of a catalogue (default field: the document text).
int CatalogueHits(const std::string& catalogue, const std::string& query);

// A process of the program waiting in pause(), as the reader's test switch makes it hang.
bool AProcessHangs(const fs::path& program);

// Polls every 100 ms until the condition holds (the limit only turns a hang into a failure).
// What these tests look at (a catalogue, a log, /proc, the service manager) costs a sanitized
// build far more than the sleep between looks, and a service takes far longer to act.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(90));

// The service program installed by the install script into a test's own directory and run
// under the service manager (whose database, run-time files and registry stay there too).
class InstalledService {
 public:
  // bin: the build's program directory; source: the source tree (for the install script).
  InstalledService(const fs::path& root, std::string bin, std::string source);
  ~InstalledService();
  InstalledService(const InstalledService&) = delete;
  InstalledService& operator=(const InstalledService&) = delete;

  void WriteConfig(const ConfigSpec& spec);
  // FALSE (with the script's output in *output) when the installation failed.
  bool Install(const std::string& foldersList, std::string* output = nullptr);
  // The folders list (data/"Pellavox Folders.xml" under the root) and the configuration that
  // names it written, then installed as by Install.
  bool InstallFolders(const std::vector<FolderSpec>& folders, ConfigSpec config = {}, std::string* output = nullptr);
  // Starts the service, with the last run's activity log removed.
  bool Start();
  // Stops as the applet does: the stop marker first, then the STOP control; TRUE once stopped
  // and the process has exited with status 0.
  bool Stop(int limitSeconds = 180);
  // Runs the service in the foreground as its systemd unit does (`vsc run`), as a child of the
  // test; the pid of that process, or -1.
  pid_t RunInForeground();
  // SIGTERM to a foreground run, as systemd stops it; TRUE once it has exited with status 0.
  bool Terminate(pid_t pid, int limitSeconds = 180);
  // How the last stopped process ended ("exit 0", "signal 6", ...).
  const std::string& LastExit() const { return lastExit_; }
  // SIGKILL to the service process; TRUE once the service manager reports it stopped.
  bool Kill();
  std::string State();
  pid_t Pid();

  // The activity log of the current (or last) run.
  std::string Log();
  bool WaitForLine(const std::string& text, int limitSeconds = 60);
  std::string ErrorLog();
  const fs::path& Program() const { return program_; }

 private:
  std::string bin_, source_;
  fs::path root_, program_, log_;
  bool installed_ = false;
  std::string lastExit_;
  // The service manager, registry and event log of the test's directory, while it lives.
  testsupport::ScopedEnv env_;
};

}  // namespace servicetest
