// The service process as a benchmark sees it from outside: found by its program file,
// its CPU time, peak memory and bytes written read from /proc.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/Files.h"
#include "support/Shell.h"

namespace bench {

inline std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ProcessSample {
  double cpuSeconds = 0;         // user + system, every thread
  long peakKiB = 0;              // VmHWM
  long residentKiB = 0;          // VmRSS, when sampled
  long long writtenBytes = 0;    // write_bytes: what the process sent towards the disk
  long long writeCallBytes = 0;  // wchar: every byte of its write calls
};

inline long long IoField(const std::string& io, const std::string& name) {
  const auto at = io.find(name + ": ");
  return at == std::string::npos ? 0 : std::atoll(io.c_str() + at + name.size() + 2);
}

inline ProcessSample SampleOf(pid_t pid) {
  ProcessSample s;
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string stat = ReadText(proc + "/stat");
  const auto close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; in >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) {
        stime = std::stoull(field);
        break;
      }
    }
    s.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::istringstream status(ReadText(proc + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0)
      s.peakKiB = std::atol(line.c_str() + 6);
    else if (line.rfind("VmRSS:", 0) == 0)
      s.residentKiB = std::atol(line.c_str() + 6);
  const std::string io = ReadText(proc + "/io");
  s.writtenBytes = IoField(io, "write_bytes");
  s.writeCallBytes = IoField(io, "wchar");
  return s;
}

// Runs `work` in a child process: its CPU time and peak memory as the kernel counted them.
template <class Work>
ProcessSample RunInChild(Work work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    work();
    std::_Exit(0);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  ProcessSample s;
  s.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  s.peakKiB = usage.ru_maxrss;
  return s;
}

// Installs the service with one folder (reference BENCH) on `archive`, its manager's
// database, run-time files and registry kept under `work`. False when the install failed.
// One folder of the folders list.
inline std::string BenchFolderXml(const std::string& reference, const std::string& name,
                                  const std::filesystem::path& archive) {
  return "<Folder><Reference>" + reference + "</Reference><Name>" + name + "</Name><ArchivePath>" + archive.string() +
         "</ArchivePath><Catalogue><UseMIS>TRUE</UseMIS></Catalogue></Folder>";
}

// The service installed over one folder "Bench" on `archive`, or over the folders given.
inline bool InstallBenchService(const std::filesystem::path& work, const std::filesystem::path& archive,
                                const std::filesystem::path& program, const std::string& list, const std::string& bin,
                                const std::string& source, const std::string& folders = std::string()) {
  ::setenv("VELTRANE_SVC_DB", (work / "services").c_str(), 1);
  ::setenv("VELTRANE_SVC_RUN", (work / "run").c_str(), 1);
  ::setenv("VELTRANE_REGISTRY_ROOT", (work / "registry").c_str(), 1);
  testsupport::WriteFile(
      list, "<Folders>" + (folders.empty() ? BenchFolderXml("BENCH", "Bench", archive) : folders) + "</Folders>");
  testsupport::WriteFile(program / "VeltraneConfig.xml",
                         "<PXIndexingConfig><PathFoldersList>" + list +
                             "</PathFoldersList><Priority>MEDIUM</Priority></PXIndexingConfig>");
  const std::string command = "bash " + testsupport::Quote(source + "/scripts/install-service.sh") + " " +
                              testsupport::Quote(bin) + " " + testsupport::Quote(program.string()) + " " +
                              testsupport::Quote(list) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Every process running the program file.
inline std::vector<pid_t> ProcessesOf(const std::string& exe) {
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    const pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
    if (pid > 0 && std::filesystem::read_symlink(e.path() / "exe", ec).string() == exe) found.push_back(pid);
  }
  return found;
}

// The CPU time of a process's live threads as the scheduler counts it, to the nanosecond
// (/proc/<pid>/task/<tid>/schedstat), with the threads it summed. /proc/<pid>/stat counts
// whole clock ticks (10 ms), too coarse for a few milliseconds per document; a thread that
// ended between two samples takes its time with it, which the thread lists show.
struct ThreadsCpu {
  double seconds = 0;
  std::vector<pid_t> threads;  // ascending
};

inline ThreadsCpu ThreadsCpuOf(pid_t pid) {
  ThreadsCpu cpu;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string schedstat = ReadText(e.path() / "schedstat");
    if (schedstat.empty()) continue;
    cpu.seconds += static_cast<double>(std::strtoull(schedstat.c_str(), nullptr, 10)) / 1e9;
    cpu.threads.push_back(static_cast<pid_t>(std::atoi(e.path().filename().c_str())));
  }
  std::sort(cpu.threads.begin(), cpu.threads.end());
  return cpu;
}

// The CPU of the children the process has reaped (user + system): its ended helpers.
inline double ReapedChildrenCpuSeconds(pid_t pid) {
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; in >> field && i <= 17; ++i)
    if (i == 16 || i == 17) ticks += std::stoull(field);
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The process running the program file, or 0.
inline pid_t ProcessOf(const std::string& exe) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    const pid_t pid = static_cast<pid_t>(std::atoi(e.path().filename().c_str()));
    if (pid > 0 && std::filesystem::read_symlink(e.path() / "exe", ec).string() == exe) return pid;
  }
  return 0;
}

}  // namespace bench
