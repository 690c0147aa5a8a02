// The rebuild dialog: asks, runs the rebuild on its own thread, shows its progress.
#pragma once

#include <atomic>
#include <thread>

#include <wx/dialog.h>
#include <wx/timer.h>

#include "applet/RebuildCatalogues.h"
#include "common/IndexingConfig.h"

class wxGauge;

namespace mistlake::ui {

class UI_Form_Rebuild : public wxDialog, private IRebuildProgress {
 public:
  // The record stays the caller's and must live until the dialog is closed.
  UI_Form_Rebuild(const CIndexingConfig* config, wxWindow* parent);
  ~UI_Form_Rebuild() override;

  bool IsRunning() const { return m_worker.joinable() && m_done == 0; }

 private:
  void OnYes(wxCommandEvent& event);
  void OnNo(wxCommandEvent& event);
  void OnTimer(wxTimerEvent& event);
  void OnClose(wxCloseEvent& event);

  // Progress from the rebuild thread, carried over to the dialog's thread.
  void SetRange(int lower, int upper) override;
  void SetPos(int position) override;
  void SetStep(int step) override;
  void StepIt() override;
  void SetStatusText(const CString& text) override;
  void AllowCancel(bool allow) override;

  const CIndexingConfig* m_config;
  wxTimer m_timer;
  std::atomic<int> m_done{0};
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_cancellable{false};
  // What the rebuild said when it could not run through; written before m_done.
  CString m_failure;
  bool m_cancelled = false;
  std::thread m_worker;
  wxGauge* m_progress = nullptr;
  int m_step = 1;
};

}  // namespace mistlake::ui
