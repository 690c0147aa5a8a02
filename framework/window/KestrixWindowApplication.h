// The toolkit's life for one window-mode run and the few loop services the dialogs
// share: one-event pumping, the GUI thread test and hand-offs to the GUI thread.
#pragma once

#include <functional>

class CKestrixModule;
class CString;

namespace kestrix::window {

// Starts the toolkit; false (with a line on standard error) when there is no display.
bool StartToolkit();
// Ends the toolkit; hand-offs after this are dropped.
void StopToolkit();

// True on the thread that runs the dialogs.
bool IsGuiThread();
// Handles at most one pending toolkit event, then what the toolkit queued for itself.
void PumpOneEvent();
// Runs fn on the GUI thread at its next pump; dropped when the toolkit is not running.
void RunOnGuiThread(std::function<void()> fn);

// The window-mode run: what CKestrixModule::RunAsWindowApplication does.
int RunWindowApplication(CKestrixModule& module, const CString& commandLine);

}  // namespace kestrix::window
