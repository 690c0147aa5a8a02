// The toolkit-free logic of the window-mode control dialog and its about box.
#include "framework/window/KestrixModuleDlgModel.h"

#include <utility>

#include "framework/StringTable.h"

namespace kestrix::window {

namespace {

// Matching is by substring, so a longer word containing a switch also sets it; for example
// "/AUTOSTARTX" counts as "/AUTOSTART".
bool Holds(const CString& upper, const char* a, const char* b) { return upper.Find(a) >= 0 || upper.Find(b) >= 0; }

}  // namespace

WindowModeSwitches ParseWindowModeSwitches(const CString& commandLine) {
  CString upper = commandLine;
  // Upper-casing a copy lets switches match in any case, so "-window" works.
  upper.MakeUpper();
  WindowModeSwitches s;
  s.windowMode = Holds(upper, "-CONSOLE", "/CONSOLE") || Holds(upper, "-WINDOW", "/WINDOW");
  s.autostart = Holds(upper, "-AUTOSTART", "/AUTOSTART");
  s.hidden = Holds(upper, "-HIDDEN", "/HIDDEN") || Holds(upper, "-HIDE", "/HIDE");
  s.noLogServer = Holds(upper, "-NOLOGSERVER", "/NOLOGSERVER");
  return s;
}

// Busy is the default states. The other states turn on only the buttons they allow.
ButtonStates BusyState() { return {}; }

ButtonStates StoppedState() {
  ButtonStates s;
  s.start = s.close = true;
  return s;
}

ButtonStates RunningState() {
  ButtonStates s;
  s.stop = s.pause = s.close = true;
  return s;
}

ButtonStates PausedState() {
  ButtonStates s;
  s.resume = s.close = true;
  return s;
}

// On failure the buttons return to the state before the command; for example, a failed Stop shows
// Running again.
ButtonStates StatesAfter(DlgCommand command, bool succeeded) {
  switch (command) {
    case DlgCommand::Start: return succeeded ? RunningState() : StoppedState();
    case DlgCommand::Stop: return succeeded ? StoppedState() : RunningState();
    case DlgCommand::Pause: return succeeded ? PausedState() : RunningState();
    case DlgCommand::Resume: return succeeded ? RunningState() : PausedState();
  }
  // Only a value outside the four commands reaches this.
  return StoppedState();
}

unsigned int FailureMessageId(DlgCommand command) {
  switch (command) {
    case DlgCommand::Start: return IDS_START_THREAD_FAILED;
    case DlgCommand::Stop: return IDS_STOP_THREAD_FAILED;
    case DlgCommand::Pause: return IDS_PAUSE_THREAD_FAILED;
    case DlgCommand::Resume: return IDS_RESUME_THREAD_FAILED;
  }
  return IDS_START_THREAD_FAILED;
}

int TracePicture(int traceMode) {
  switch (traceMode) {
    case 0: return SuccessPicture;  // SuccessTrace
    case 1: return WarningPicture;  // WarningTrace
    case 2: return ErrorPicture;    // FatalErrorTrace
    default: return InfoPicture;    // InfoTrace and anything else
  }
}

int LogPicture(CLogEntry::EventType eventType) {
  switch (eventType) {
    case CLogEntry::SuccessEvent: return SuccessPicture;
    case CLogEntry::WarningEvent: return WarningPicture;
    case CLogEntry::ErrorEvent: return ErrorPicture;
    // Other event types get no picture, whereas unknown trace modes get the info picture.
    default: return NoPicture;
  }
}

ListRow MakeRow(const CTime& when, int picture, const CString& text) {
  // The time is 24-hour, for example 14:05:09.
  return ListRow{when.Format("%H:%M:%S"), picture, text};
}

std::size_t RowListModel::Add(ListRow row) {
  std::size_t dropped = 0;
  // Oldest rows go until there is room. With maxRows_ 3 and 3 rows, one is dropped and Add returns
  // 1.
  while (!rows_.empty() && rows_.size() >= maxRows_) {
    rows_.pop_front();
    ++dropped;
  }
  // With a capacity of 0 every row is dropped and nothing is kept.
  if (maxRows_ > 0) rows_.push_back(std::move(row));
  return dropped;
}

bool PendingRows::Push(ListRow row) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only a push into an empty queue returns true. The dialog then schedules one flush per batch
  // rather than one per row.
  const bool wasEmpty = rows_.empty();
  if (maxRows_ == 0) return wasEmpty;
  while (rows_.size() >= maxRows_) rows_.pop_front();
  rows_.push_back(std::move(row));
  return wasEmpty;
}

std::vector<ListRow> PendingRows::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The rows are moved out and cleared under the lock, so each row is taken once.
  std::vector<ListRow> taken(std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()));
  rows_.clear();
  return taken;
}

// For example, eights 50 pixels wide give 50 * 120 / 100 + 20 = 80.
int TimeColumnWidth(int widthOfEights) { return widthOfEights * 120 / 100 + 20; }

// The column is 256 widths of 'A', for example 1792 pixels at 7 each.
int MessageColumnWidth(int widthOfA) { return 256 * widthOfA; }

CString AboutMenuText(const CString& aboutString, const CString& moduleName) {
  // An empty about string yields an empty text, and the control dialog then adds no about entry.
  if (aboutString.IsEmpty()) return CString();
  return aboutString + " " + moduleName;
}

CString AboutCaption(const CString& aboutString, const CString& moduleName) {
  CString caption = aboutString;
  // "&About" becomes "About", since a title shows no mnemonics.
  caption.Remove('&');
  return caption + " " + moduleName;
}

CString WrittenByLine(const CString& author) { return CString("Written by ") + author; }

CString LibraryVersionLine(const CString& dllVersion) { return CString("Kestrix.Dll Version ") + dllVersion; }

}  // namespace kestrix::window
