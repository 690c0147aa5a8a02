// A monitor that wakes the benchmark at each keep-alive or wait of the indexing thread,
// so that it can measure between documents, and that counts the folder starts announced.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "common/Folder.h"
#include "platform/sync.h"
#include "service/IndexingController.h"
#include "service/liveroad/MonitorListener.h"

class KeepGoing : public MonitorListener {
 public:
  explicit KeepGoing(CEvent* event) : event_(event) {}
  void ReportStatus(int state, CString text) override {
    if (state == STATUS_KEEPALIVE || state == STATUS_WAITING) event_->SetEvent();
    if (state == STATUS_MESSAGE && text.Find("starting monitoring for folder ") == 0) ++announced_;
  }
  int Announced() const { return announced_; }

  // Starts the folder and waits (at most `limit`) until its start is announced: the line
  // comes once the folder's flush thread has read the PDFs the start left to it. TRUE when
  // it came.
  bool StartAndWait(CIndexingController& controller, PX::CFolder& folder,
                    std::chrono::seconds limit = std::chrono::seconds(600)) {
    const int before = announced_;
    controller.StartFolder(folder, event_);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (announced_ == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return announced_ > before;
  }

 private:
  CEvent* event_;
  std::atomic<int> announced_{0};
};
