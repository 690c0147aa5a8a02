// A monitor that wakes the benchmark at each keep-alive or wait of the indexing thread,
// so that it can measure between documents.
#pragma once

#include "platform/sync.h"
#include "service/liveroad/MonitorListener.h"

class KeepGoing : public MonitorListener {
 public:
  explicit KeepGoing(CEvent* event) : event_(event) {}
  void ReportStatus(int state, CString) override {
    if (state == STATUS_KEEPALIVE || state == STATUS_WAITING) event_->SetEvent();
  }

 private:
  CEvent* event_;
};
