// The indexing service's module: configuration, logs, the indexing controller and the
// indexing thread, run by the framework as the service "Pella Vox Indexing Service".
#pragma once

#include <atomic>
#include <memory>

#include "common/IndexingConfig.h"
#include "framework/KestrixModule.h"
#include "platform/cstring.h"
#include "platform/ctime.h"
#include "platform/mutex.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "service/IndexingController.h"
#include "service/liveroad/MonitorListener.h"

// Process-wide flags shared by the module and its indexing thread.
extern std::atomic<BOOL> g_StopRequested;      // the module is stopping
extern std::atomic<BOOL> g_EndedByStopMarker;  // the thread ended because "_stop_" exists
extern std::atomic<BOOL> g_ThreadFinished;     // the thread no longer touches the module

class CPXService : public CKestrixModule, public MonitorListener {
 public:
  static constexpr int MODULE_ID = 1001;
  static constexpr const char* MODULE_NAME = "Pella Vox Indexing Service";

  CPXService();
  ~CPXService() override;

  BOOL InitInstance() override;
  int ExitInstance() override;
  BOOL StartModule() override;
  BOOL RunModule() override;
  BOOL StopModule() override;
  void ReportStatus(int state, CString text) override;
  // A fatal trace of the framework (a forced stop, a hung worker) also goes to the activity
  // log and the error log, the logs the administrator reads.
  void TraceFatalError(CString text) override;
  // Ends RunModule's wait: the framework's stop, or the indexing thread's end.
  void WakeModule() override;

  // The program directory with a trailing separator (where "VeltraneConfig.xml" and
  // "_stop_" lie); the directory of the running program unless set otherwise.
  static CString GetProgramDirectory();

  // Used by the indexing thread's work step.
  CEvent* m_ModuleEvent = nullptr;
  std::unique_ptr<CIndexingConfig> m_Config;
  CTime m_FoldersListTime;
  std::unique_ptr<CIndexingController> m_Controller;
  BOOL m_PriorityApplied = FALSE;

 private:
  std::unique_ptr<CEvent> m_OwnedModuleEvent;
  // The worker's own wake-up, apart from the module event, which the indexing thread waits on.
  CEvent m_WorkerWake{FALSE, FALSE};
  platform::Mutex m_ReportLock;
  int m_LastState GUARDED_BY(m_ReportLock) = 0;
  CString m_LastText GUARDED_BY(m_ReportLock);
  std::shared_ptr<CWinThread> m_IndexingThread;
};

// The indexing thread and its work step.
UINT IndexingThread(CPXService* module);
BOOL ReloadFoldersIfChanged(CPXService* module, CEvent* moduleEvent);
