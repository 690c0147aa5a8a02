// The indexing controller's construction, status reports and shared helpers.
#include "service/IndexingController.h"

#include <filesystem>
#include <system_error>

#include "common/Constants.h"
#include "indexlib/Indexmill.h"
#include "platform/ctime.h"
#include "service/liveroad/IndexWriterRegistry.h"

namespace {
const char* const DELETE_MARKER = "_tobedeleted_";

CString WithSeparator(CString path) {
  if (!path.IsEmpty() && path[path.GetLength() - 1] != PATH_SEPARATOR) path += PATH_SEPARATOR;
  return path;
}
}  // namespace

CIndexingController::CIndexingController(CIndexingConfig* config)
    : m_IndexTool(std::make_unique<CTool_Indexer>()),
      m_Config(config),
      m_FileSystem(std::make_unique<CTool_FileSystem>()),
      m_Watcher(std::make_unique<CDirectoriesWatcher>()) {
  m_PdfTool = std::make_unique<CTool_QuickPDFLib>();
  // A stop of an earlier controller of this process cancelled the attached PDFs' reading.
  LIndexer::ResumePdfReading();
  if (m_Config) {
    const CString marker = m_Config->ProgramDirectory + PX::STOP_MARKER;
    if (m_FileSystem->PathExists(marker)) m_FileSystem->DeleteFile(marker);
  }
}

CIndexingController::~CIndexingController() {
  // The watcher goes first: its flush threads use the PDF tool and the index tool.
  m_Watcher.reset();
  m_PdfTool.reset();
  if (m_Listeners) m_Listeners->RemoveAll();
  m_Listeners.reset();
  m_FolderList.reset();
  m_IndexTool.reset();
  m_FileSystem.reset();
}

void CIndexingController::Stop() {
  // A PDF being read may take its whole time limit: the stop ends it first, so that neither
  // the walk nor a flush thread holds the stop up.
  if (m_PdfTool) m_PdfTool->CancelReading();
  LIndexer::CancelPdfReading();  // and the PDFs attached to invoice XML files
  if (m_Watcher) m_Watcher->StopAll();
}

void CIndexingController::SetBurstMilliseconds(int milliseconds) {
  m_BurstSeconds = milliseconds / 1000;
  CommitIntervalSeconds = m_BurstSeconds;
}

void CIndexingController::AddListener(MonitorListener* listener) {
  if (!m_Listeners) m_Listeners = std::make_unique<CArray<MonitorListener*>>();
  m_Listeners->Add(listener);
}

void CIndexingController::NotifyListeners(int state, CString text) {
  if (!m_Listeners) return;
  for (MonitorListener* listener : *m_Listeners)
    if (listener) listener->ReportStatus(state, text);
}

void CIndexingController::KeepAlive() { NotifyListeners(STATUS_KEEPALIVE, CString()); }

void CIndexingController::ReportIndexingFolder(CString reference) {
  NotifyListeners(STATUS_PROGRESS, "Indexing Folder " + reference + "...");
}

void CIndexingController::ReportWaiting() { NotifyListeners(STATUS_WAITING, "Waiting for file to index..."); }

BOOL CIndexingController::KeepsRunning() {
  const ULONGLONG now = GetTickCount64();
  if (m_RunningCheckedAt == 0 || now - m_RunningCheckedAt >= 100) {
    m_RunningAnswer = IsRunning();
    m_RunningCheckedAt = now;
  }
  return m_RunningAnswer;
}

BOOL CIndexingController::IsRunning() {
  if (!m_Config) return TRUE;
  return m_FileSystem->PathExists(m_Config->ProgramDirectory + PX::STOP_MARKER) ? FALSE : TRUE;
}

CString CIndexingController::GetCatalogPath(const PX::CFolder& folder) {
  // A Reference that is not one plain name would put the catalogue (and everything the
  // service deletes there) outside the catalogues' directory: such a folder has none.
  return m_Config ? m_Config->CatalogueDirectoryOf(folder) : CString();
}

BOOL CIndexingController::HasDeleteMarker(CString catalogue) {
  return m_FileSystem->PathExists(WithSeparator(catalogue) + DELETE_MARKER);
}

void CIndexingController::EmptyCatalogue(CString catalogue) {
  catalogue = WithSeparator(catalogue);
  std::error_code ec;
  std::filesystem::directory_iterator it(catalogue.str(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) continue;
    m_FileSystem->DeleteFile(catalogue + CString(it->path().filename().string()));
  }
}

CArray<CString> CIndexingController::GetFolderDirectories(const PX::CFolder& folder) {
  CArray<CString> directories;
  const CString archive = folder.GetArchivePath();
  const CString processing = folder.GetProcessingPath();
  directories.Add(archive);
  if (processing.Find(archive) != 0) directories.Add(processing);
  return directories;
}

CString CIndexingController::NormalizeDirectory(CString directory) {
  if (directory.IsEmpty()) return directory;
  return m_FileSystem->GetUNCPath(WithSeparator(directory));
}

BOOL CIndexingController::IsExcludedDirectory(const PX::CFolder* folder, CString directory, CString catalogue) {
  const CString normalized = NormalizeDirectory(directory);
  if (folder) {
    const CString excluded[] = {folder->GetScanningPath(), folder->GetEInvoicesPath(), folder->GetOriginalPath()};
    for (const CString& path : excluded)
      if (!path.IsEmpty() && normalized == NormalizeDirectory(path)) return TRUE;
  }
  return !catalogue.IsEmpty() && normalized == NormalizeDirectory(catalogue) ? TRUE : FALSE;
}

void CIndexingController::Pause(CEvent* moduleEvent, DWORD milliseconds) {
  if (moduleEvent)
    moduleEvent->Wait(milliseconds);
  else
    Sleep(milliseconds);
}
