// What the window-mode control dialog decides, kept free of any toolkit so that it
// runs without a display: the switches, the button states, the row lists and their
// pictures, the column widths and the about-box texts.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "framework/LogEntry.h"
#include "platform/cstring.h"
#include "platform/ctime.h"

namespace kestrix::window {

// The switches of the upper-cased command line; each counts wherever it occurs, also
// inside a longer argument (-WINDOWED selects window mode).
struct WindowModeSwitches {
  bool windowMode = false;   // -WINDOW, /WINDOW, -CONSOLE, /CONSOLE
  bool autostart = false;    // -AUTOSTART, /AUTOSTART
  bool hidden = false;       // -HIDDEN, /HIDDEN, -HIDE, /HIDE
  bool noLogServer = false;  // -NOLOGSERVER, /NOLOGSERVER
};
WindowModeSwitches ParseWindowModeSwitches(const CString& commandLine);

// The framework's ids of the control dialog's buttons.
enum ButtonId : int {
  IDC_CLOSE = 1,
  IDC_START = 21003,
  IDC_STOP = 21004,
  IDC_PAUSE = 21005,
  IDC_RESUME = 21006,
};

// Which of the five buttons are enabled.
struct ButtonStates {
  bool start = false;
  bool stop = false;
  bool pause = false;
  bool resume = false;
  bool close = false;
  bool operator==(const ButtonStates& o) const {
    return start == o.start && stop == o.stop && pause == o.pause && resume == o.resume && close == o.close;
  }
};

enum class DlgCommand { Start, Stop, Pause, Resume };

// While a command runs every button is disabled.
ButtonStates BusyState();
// Worker not running: Start and Close.
ButtonStates StoppedState();
// Worker running: Stop, Pause and Close.
ButtonStates RunningState();
// Worker paused: Resume and Close.
ButtonStates PausedState();
// The buttons after a command: on success the state the worker is now in; a failed
// Start falls back to the stopped state, and a failed Stop, Pause or Resume keeps the
// state the worker was in, so the dialog can always be closed.
ButtonStates StatesAfter(DlgCommand command, bool succeeded);
// The framework string shown in the error box of a failed command (20012 to 20015).
unsigned int FailureMessageId(DlgCommand command);

// Pictures of the list rows, indexes into the lists' image list.
enum Picture : int {
  WarningPicture = 0,
  ErrorPicture = 1,
  InfoPicture = 2,
  SuccessPicture = 3,
  NoPicture = 5,  // plain log messages: the slot holds no picture
};
// The picture of a trace row by CKestrixModule::TraceMode; an unknown mode shows
// the information picture.
int TracePicture(int traceMode);
// The picture of a log row by event type; plain messages (and anything unknown) get none.
int LogPicture(CLogEntry::EventType eventType);

constexpr std::size_t kTraceListRows = 64;
constexpr std::size_t kLogListRows = 512;

struct ListRow {
  CString time;  // "%H:%M:%S"
  int picture = NoPicture;
  CString text;
};
ListRow MakeRow(const CTime& when, int picture, const CString& text);

// The rows of one list, oldest first, never more than its maximum: adding to a full
// list drops the oldest row.
class RowListModel {
 public:
  explicit RowListModel(std::size_t maxRows) : maxRows_(maxRows) {}
  // Returns how many of the oldest rows were dropped to make room.
  std::size_t Add(ListRow row);
  std::size_t Count() const { return rows_.size(); }
  std::size_t MaxRows() const { return maxRows_; }
  const ListRow& Row(std::size_t index) const { return rows_.at(index); }

 private:
  std::size_t maxRows_;
  std::deque<ListRow> rows_;
};

// Rows handed from other threads to the dialog's thread. Never more are kept than the
// list can show: older ones would be dropped from the list at once anyway, so a
// stalled dialog costs bounded memory and the worker never waits for it.
class PendingRows {
 public:
  explicit PendingRows(std::size_t maxRows) : maxRows_(maxRows) {}
  // Returns true when the queue was empty, i.e. the dialog's thread needs a wake-up.
  bool Push(ListRow row);
  std::vector<ListRow> Take();

 private:
  std::size_t maxRows_;
  std::mutex mutex_;
  std::deque<ListRow> rows_;
};

// Column widths in pixels from text widths measured in the list's font: the time
// column holds "88:88:88" with a fifth to spare and 20 pixels for the picture; the
// message column is 256 "A"s wide.
int TimeColumnWidth(int widthOfEights);
int MessageColumnWidth(int widthOfA);

// Texts of the menu entry and the about box. "&About" is the framework's string 20001.
// The menu entry is empty when that string is.
CString AboutMenuText(const CString& aboutString, const CString& moduleName);
CString AboutCaption(const CString& aboutString, const CString& moduleName);
CString WrittenByLine(const CString& author);
CString LibraryVersionLine(const CString& dllVersion);

}  // namespace kestrix::window
