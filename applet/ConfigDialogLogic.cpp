// What the configuration dialog does, apart from its window: service fields, commands, settings.
#include "applet/ConfigDialogLogic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "applet/AppletIds.h"
#include "applet/IndexingConfigWriter.h"
#include "applet/ServiceControl.h"
#include "common/Constants.h"
#include "common/Tool_FileSystem.h"
#include "common/Tool_Registry.h"
#include "platform/safefile.h"
#include "platform/xmldom.h"

namespace mistlake {

namespace {

// The wait cursor for the length of one command.
class WaitCursor {
 public:
  explicit WaitCursor(IConfigDialogView& view) : view_(view) { view_.SetWaitCursor(true); }
  ~WaitCursor() { view_.SetWaitCursor(false); }

 private:
  IConfigDialogView& view_;
};

}  // namespace

CString CConfigDialogLogic::GetConfigFilePath() { return GetServiceDirectory() + CIndexingConfig::FILE_NAME; }

CString CConfigDialogLogic::GetDefaultLogPath() { return GetServiceDirectory() + PX::ACTIVITY_LOG_FILE_NAME; }

void CConfigDialogLogic::ShowServiceState(bool running) {
  ShowServiceState(static_cast<int>(running ? SERVICE_RUNNING : SERVICE_STOPPED));
}

CString CConfigDialogLogic::StateText(int state) {
  switch (state) {
    case SERVICE_RUNNING: return "Running";
    case SERVICE_START_PENDING: return "Starting";
    case SERVICE_STOP_PENDING: return "Stopping";
    case SERVICE_PAUSED: return "Paused";
    case SERVICE_PAUSE_PENDING: return "Pausing";
    case SERVICE_CONTINUE_PENDING: return "Resuming";
    default: return "Stopped";  // stopped, or a state that cannot be read
  }
}

void CConfigDialogLogic::ShowServiceState(int state) {
  // A service on its way (a stop asked by a cancelled rebuild, say) is not stopped: Start
  // waits until it is, and a stop already under way is not asked again.
  const bool stopped = state <= static_cast<int>(SERVICE_STOPPED);
  m_view.SetControlText(IDC_STATUS, StateText(state));
  m_view.EnableControl(IDC_START, stopped);
  m_view.EnableControl(IDC_STOP, !stopped && state != static_cast<int>(SERVICE_STOP_PENDING));
  m_view.EnableControl(IDC_RESTART, state == static_cast<int>(SERVICE_RUNNING));
}

void CConfigDialogLogic::OnInitDialog() {
  if (IsServiceInstalled()) {
    Refresh();
  } else {
    for (int id : {IDC_START, IDC_STOP, IDC_RESTART, IDC_REFRESH, IDC_STATUS}) m_view.EnableControl(id, false);
    m_view.SetControlText(IDC_FILE, "PX Indexing Service is not installed");
  }
  LoadSettings();
}

void CConfigDialogLogic::Refresh() {
  const CString binary = GetServiceBinaryPath();
  CString fileText, versionText;
  int state = static_cast<int>(SERVICE_STOPPED);
  if (!binary.IsEmpty()) {
    CTool_FileSystem tool;
    // A program file that is gone has no date to show (not the epoch's).
    if (tool.PathExists(binary)) versionText = tool.GetLastWriteTime(binary).Format("%d/%m/%Y - %H:%M:%S");
    // The File text leaves out the middle of a long path by itself: compacted here too,
    // it would show two ellipses.
    fileText = binary;
    state = QueryServiceState(nullptr, SERVICE_NAME);
  }
  m_view.SetControlText(IDC_FILE, fileText);
  m_view.SetControlText(IDC_VERSION, versionText);
  ShowServiceState(state);
  m_view.RefreshActivityPage();
}

void CConfigDialogLogic::OnStart() {
  WaitCursor wait(m_view);
  SaveSettings();
  // The buttons change before the message shows: a button disabled while the message
  // holds the focus would get it back, disabled, when the message closes.
  if (StartServiceByName(SERVICE_NAME)) {
    ShowServiceState(true);
    m_view.ShowMessage("Service started successfully", MessageIcon::Information);
  } else {
    m_view.ShowMessage("Service cannot be started !", MessageIcon::Error);
    m_view.SetControlText(IDC_STATUS, "Stopped");
  }
}

void CConfigDialogLogic::OnStop() {
  WaitCursor wait(m_view);
  std::this_thread::yield();
  if (StopIndexingService()) {
    ShowServiceState(false);
    m_view.ShowMessage("Service has been stopped successfully", MessageIcon::Information);
  } else {
    m_view.ShowMessage("Service cannot be stopped !", MessageIcon::Error);
  }
  std::this_thread::yield();
}

void CConfigDialogLogic::OnRestart() {
  WaitCursor wait(m_view);
  WriteStopMarker();
  if (RestartServiceByName(SERVICE_NAME)) {
    ShowServiceState(true);
    m_view.ShowMessage("Service has been restarted successfully", MessageIcon::Information);
  } else {
    m_view.ShowMessage("Service cannot be restarted !", MessageIcon::Error);
    m_view.SetControlText(IDC_STATUS, "Stopped");
  }
  std::this_thread::yield();
}

void CConfigDialogLogic::OnSave() {
  if (!SaveSettings()) return;
  if (!m_view.AskYesNo("Your settings has been saved, the service must be restarted to reflect changes !\n\n"
                       "Would you like to restart it now ?")) {
    return;
  }
  WaitCursor wait(m_view);
  WriteStopMarker();
  if (!RestartServiceByName(SERVICE_NAME)) {
    m_view.ShowMessage("Service cannot be restarted !", MessageIcon::Error);
    Refresh();
  } else {
    Refresh();
    m_view.ShowMessage("Service has been restarted successfully !", MessageIcon::Information);
  }
}

CString CConfigDialogLogic::DescribeXmlFault(const CString& parserError) {
  // The parser says "line L, column C: " and then its own words, which mean little to
  // whoever must mend the file: they are told what is wrong in the file.
  const std::string& error = parserError.str();
  const size_t colon = error.find(": ");
  if (error.rfind("line ", 0) != 0 || colon == std::string::npos) return parserError;
  const std::string place = error.substr(0, colon);
  const std::string words = error.substr(colon + 2);
  static const struct {
    const char* parserSays;
    const char* meaning;
  } kMeanings[] = {
      {"EntityRef", "an \"&\" that begins no character name (an \"&\" in a path is written \"&amp;\")"},
      {"Entity '", "an \"&\" that begins no character name (an \"&\" in a path is written \"&amp;\")"},
      {"CharRef", "a character number that names no character"},
      {"UTF-8", "bytes that are not UTF-8 (the file must be saved in UTF-8)"},
      {"Bytes: 0x", "bytes that are not UTF-8 (the file must be saved in UTF-8)"},
      {"encoding", "bytes that are not in the file's encoding"},
      {"out of allowed range", "a character that XML does not allow"},
      {"tag mismatch", "an element closed under another name than it was opened with"},
      {"Premature end", "the file ends before its elements are closed"},
      {"not found", "the file ends before its elements are closed"},
      {"Extra content", "more after the end of the settings element"},
      {"Document is empty", "no element at all"},
      {"Start tag expected", "no element at all"},
      {"invalid element name", "a \"<\" that begins no element (a \"<\" in a text is written \"&lt;\")"},
      {"Couldn't find end of Start Tag", "an element whose opening tag is not closed with \">\""},
      {"attributes construct error", "an attribute without its value in quotes"},
      {"AttValue", "an attribute without its value in quotes"},
      {"more than", nullptr},  // the reader's own words: kept as they are
  };
  for (const auto& m : kMeanings) {
    if (words.find(m.parserSays) != std::string::npos)
      return m.meaning ? CString(place + ": " + m.meaning) : parserError;
  }
  return CString(place + ": the file is not well-formed XML");
}

CString CConfigDialogLogic::UnreadReason(const CString& path) {
  if (!CTool_FileSystem().PathExists(path)) return "";
  if (CIndexingConfig(path).IsLoaded) return "";
  platform::xml::Document document;
  if (!document.Load(path)) return DescribeXmlFault(document.ParseError());
  return "it holds no settings element";
}

void CConfigDialogLogic::TellUnreadSettings() {
  if (m_unreadReason.IsEmpty()) return;
  m_view.ShowMessage("The configuration file " + GetConfigFilePath() + " cannot be read (" + m_unreadReason +
                         ").\n\nThe settings shown are the defaults; the file is left as it is.",
                     MessageIcon::Error);
}

bool CConfigDialogLogic::KeepCopy(const CString& path, const CString& backup) {
  struct stat original {};
  std::string old;
  if (::lstat(path, &original) != 0 || !safefile::ReadWhole(path.str(), old)) return false;
  const unsigned mode = original.st_mode & 07777;
  // The copy is as private as the file: an older copy gets the file's owner, group and
  // mode before it takes the new content (the writer keeps those of a file it replaces),
  // and a new one is made with the file's mode, then given its owner and group.
  struct stat existing {};
  if (::lstat(backup, &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::fchownat(AT_FDCWD, backup, original.st_uid, original.st_gid, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::chmod(backup, mode) != 0) {
      return false;
    }
  }
  if (!safefile::WriteWhole(backup.str(), old, mode)) return false;
  return ::fchownat(AT_FDCWD, backup, original.st_uid, original.st_gid, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::chmod(backup, mode) == 0;
}

CString CConfigDialogLogic::UnwritableDirectory(const CString& path) {
  CTool_FileSystem tool;
  CString directory = tool.GetParentFolder(path);
  if (directory.IsEmpty()) directory = ".";
  if (::access(directory, W_OK) == 0 || (errno != EACCES && errno != EPERM)) return "";
  return directory;
}

bool CConfigDialogLogic::MayReplaceUnreadFile(const CString& path) {
  const CString reason = UnreadReason(path);
  if (reason.IsEmpty()) return true;
  const CString backup = path + ".bak";
  if (!m_view.AskYesNo("The configuration file " + path + " cannot be read (" + reason +
                       ").\n\nReplace it with the settings shown ? A copy of it is kept as " + backup + ".")) {
    return false;
  }
  if (!KeepCopy(path, backup)) {
    m_view.ShowMessage("A copy of " + path + " cannot be kept as " + backup + ": the settings were not saved !",
                       MessageIcon::Error);
    return false;
  }
  return true;
}

void CConfigDialogLogic::LoadSettings() {
  CIndexingConfig config(GetConfigFilePath());
  m_unreadReason = config.IsLoaded ? CString() : UnreadReason(config.ConfigFilePath);
  if (!config.IsLoaded) {
    CTool_Registry registry;
    if (registry.Open(HKEY_LOCAL_MACHINE, PX::OPTIONS_KEY))
      registry.ReadString(PX::FOLDER_LIST_VALUE, config.PathFoldersList);
  }
  m_view.LoadMonitoringPage(config);
  if (config.PathLogs.IsEmpty()) config.PathLogs = GetDefaultLogPath();
  m_view.LoadActivityPage(config);
  m_view.EnableControl(IDC_REBUILD, !config.PathFoldersList.IsEmpty());
}

bool CConfigDialogLogic::SaveSettings() {
  CIndexingConfig config(GetConfigFilePath());
  m_view.SaveMonitoringPage(config);
  m_view.SaveActivityPage(config);
  // Told first, and as it is: without the rights nothing in the directory can be written,
  // neither the file nor the copy of an unread one.
  const CString directory = UnwritableDirectory(config.ConfigFilePath);
  if (!directory.IsEmpty()) {
    m_view.ShowMessage("Settings cannot be saved to " + config.ConfigFilePath +
                           " (this user cannot write the program directory " + directory +
                           ": saving the settings needs administrator rights) !",
                       MessageIcon::Error);
    return false;
  }
  if (!MayReplaceUnreadFile(config.ConfigFilePath)) return false;
  const bool written = WriteIndexingConfig(config, config.ConfigFilePath);
  const int error = errno;  // before the toolkit is called again
  if (written) m_unreadReason.Empty();
  m_view.EnableControl(IDC_REBUILD, !config.PathFoldersList.IsEmpty());
  if (!written) {
    const CString setting = SettingThatIsNotUtf8(config);
    const CString reason = setting.IsEmpty()
                               ? CString(std::strerror(error))
                               : "the " + setting + " holds bytes that are not UTF-8, which the file cannot carry";
    m_view.ShowMessage("Settings cannot be saved to " + config.ConfigFilePath + " (" + reason + ") !",
                       MessageIcon::Error);
  }
  return written;
}

void CConfigDialogLogic::OnRebuild() {
  const CIndexingConfig config(GetConfigFilePath());
  m_view.ShowRebuildDialog(config);
  // The rebuild may have left the service otherwise than it found it (a stop asked, then
  // the wait cancelled): the dialog shows the state it is in now.
  if (IsServiceInstalled()) Refresh();
}

}  // namespace mistlake
