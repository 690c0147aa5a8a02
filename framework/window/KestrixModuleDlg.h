// The window-mode control dialog: the trace and log lists and the buttons that drive
// the module's worker thread.
//
// The object outlives its window (as the module keeps it until the process ends):
// DoModeless creates the window, Terminate destroys it. A module that sets its own
// icon (CKestrixModule::m_ModuleIcon) points it at a wxIcon that lives as long.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "framework/KestrixModule.h"
#include "framework/window/KestrixModuleDlgModel.h"

class wxFrame;
class wxWindow;

class CKestrixModuleDlg : public CKestrixModuleDlgBase {
 public:
  CKestrixModuleDlg(wxWindow* parent, int autostart, int hidden);
  ~CKestrixModuleDlg() override;
  CKestrixModuleDlg(const CKestrixModuleDlg&) = delete;
  CKestrixModuleDlg& operator=(const CKestrixModuleDlg&) = delete;

  // Creates the window (shown, or hidden with the hidden flag) and handles the pending events.
  void DoModeless();
  // Destroys the window; the dialog loop then ends.
  void Terminate();
  // One 100-ms turn: handles the pending events and those that come during the turn,
  // then tells whether the window is gone.
  BOOL IsTerminated();

  // One row each; from any thread. Rows from other threads are handed to the
  // dialog's thread, which shows them at its next turn without the caller waiting.
  void Trace(int mode, const char* text) override;
  void Log(CLogEntry::EventType eventType, const char* message) override;
  void ShowStoppedState() override;
  // While StartModuleThread and StopModuleThread run on the dialog's thread.
  void BeginWaitCursor() override;
  void EndWaitCursor() override;
  void PumpOneMessage() override;
  bool AskYesNo(const char* text) override;

  // Handlers of the window.
  void OnInitDialog();
  void OnStartButton();
  void OnStopButton();
  void OnPauseButton();
  void OnResumeButton();
  void OnOK() { OnClose(); }
  void OnCancel() { OnClose(); }
  void OnClose();
  // Command 16 to 31 open the about box (16 is the about entry of the window menu).
  void OnSysCommand(int commandID);

  // The command id of the about entry.
  static constexpr int IDM_ABOUTBOX = 16;

  // What the dialog shows (for its own thread).
  wxFrame* GetWindow() const;
  const kestrix::window::RowListModel& TraceRows() const { return traceRows_; }
  const kestrix::window::RowListModel& LogRows() const { return logRows_; }
  kestrix::window::ButtonStates Buttons() const { return buttons_; }
  bool IsHidden() const { return hidden_ != 0; }

  // Shows the rows handed over by other threads; on the dialog's thread.
  void FlushPendingRows();

 private:
  class Window;
  friend class Window;

  void RunCommand(kestrix::window::DlgCommand command);
  void ApplyButtons(const kestrix::window::ButtonStates& states);
  void AddRow(bool traceList, kestrix::window::ListRow row);
  void OnWindowGone();

  int autostart_;
  int busyCursors_ = 0;
  int hidden_;
  std::atomic<bool> terminated_{true};
  Window* window_ = nullptr;
  std::thread::id guiThread_;
  kestrix::window::RowListModel traceRows_{kestrix::window::kTraceListRows};
  kestrix::window::RowListModel logRows_{kestrix::window::kLogListRows};
  kestrix::window::PendingRows pendingTrace_{kestrix::window::kTraceListRows};
  kestrix::window::PendingRows pendingLog_{kestrix::window::kLogListRows};
  kestrix::window::ButtonStates buttons_ = kestrix::window::StoppedState();
};
