// The toolkit's life for one window-mode run and the few loop services the dialogs
// share: event pumping, the GUI thread test and hand-offs to the GUI thread.
#pragma once

#include <chrono>
#include <functional>

class CKestrixModule;
class CString;
class wxWindow;

namespace kestrix::window {

// Starts the toolkit; false (with a line on standard error) when there is no display.
bool StartToolkit();
// Ends the run of the toolkit (its windows are gone; the library stays set up for the
// process); hand-offs after this are dropped.
void StopToolkit();

// True on the thread that runs the dialogs.
bool IsGuiThread();
// Handles every pending toolkit event (within a bound), then what the toolkit queued for
// itself.
void PumpPendingEvents();
// One turn of the dialog loop: handles the pending events, then those that come until
// the turn is over (a plain sleep off the GUI thread).
void HandleEventsFor(std::chrono::milliseconds turn);
// The longest one pump may take while events keep coming.
constexpr std::chrono::milliseconds kMostPumpTime{50};
// Runs fn on the GUI thread at its next pump; dropped when the toolkit is not running.
void RunOnGuiThread(std::function<void()> fn);

// The framework's message box, titled with the module's name, with the picture its style
// asks for (the toolkit's own GTK box shows none). In a Yes/No box Escape and the close
// box answer No. Returns the button's id (wxID_OK, wxID_YES, wxID_NO).
int ShowMessageBox(wxWindow* parent, const CString& text, long style);

// The window-mode run: what CKestrixModule::RunAsWindowApplication does.
int RunWindowApplication(CKestrixModule& module, const CString& commandLine);

}  // namespace kestrix::window
