// The receiver of the service's status reports: progress, waiting, failures, keep-alives.
#pragma once

#include "platform/cstring.h"

// The states of a report. The per-file lines are made only while the debug switch is on.
enum {
  STATUS_MESSAGE = 0,       // a message or an error line
  STATUS_WAITING = 1,       // waiting, or a file that could not be indexed
  STATUS_PROGRESS = 2,      // indexing progress
  STATUS_KEEPALIVE = 3,     // a keep-alive, with an empty text
  STATUS_DEBUG_INDEX = 5,   // a file indexed
  STATUS_DEBUG_REMOVE = 6,  // a file removed
};

// Implemented by the service module; senders hold plain pointers and never own a listener.
// Reports come from the indexing thread and from every flush thread at the same time.
class MonitorListener {
 public:
  virtual ~MonitorListener() = default;
  virtual void ReportStatus(int state, CString text) = 0;
};
