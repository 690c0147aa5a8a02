// The receiver of the service's status reports: progress, waiting, failures, keep-alives.
#pragma once

#include "platform/cstring.h"

// Implemented by the service module; senders hold plain pointers and never own a listener.
// Reports come from the indexing thread and from every flush thread at the same time.
class MonitorListener {
 public:
  virtual ~MonitorListener() = default;
  // state 0 message or error line, 1 waiting or indexing failure, 2 progress, 3 keep-alive
  // (empty text), 5 and 6 per-file lines made only while the debug switch is on.
  virtual void ReportStatus(int state, CString text) = 0;
};
