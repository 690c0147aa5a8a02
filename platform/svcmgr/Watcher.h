// The watcher: the process that stays as a service's parent while the service runs. It
// is a child subreaper, so every process the service starts stays its descendant
// wherever it moves (a new session, a new process group, a double fork); it reaps them,
// passes a termination signal on to the service, and once the service's process has
// ended, for whatever reason, it kills whatever the service left. It signals only its
// own children, which cannot be mistaken for another process: a child's pid stays its
// own until its parent reaps it. Not a public header.
//
// Everything here runs in a freshly forked copy of a possibly multithreaded caller, so
// it makes only async-signal-safe calls: no allocation, no locks.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace platform::svcmgr {

// The signals a watcher passes on to its service: each is the service's STOP control.
sigset_t ForwardedSignals();

// Makes the calling process the subreaper of all it will start, and blocks the
// forwarded signals (the old mask in *previous), so that none is lost between the
// service's fork and WatchService. The service's child restores *previous before exec.
void BecomeWatcher(sigset_t* previous);

// Waits until the service (a child of the caller) has ended, passing the forwarded
// signals on to it and reaping every orphan adopted meanwhile; then kills what the
// service left and waits until all of it has ended. Returns the service's wait status.
int WatchService(pid_t service);

// Ends the calling process as the service ended: with its exit status, or by its signal
// (leaving no core file of its own).
[[noreturn]] void ExitAsService(int waitStatus);

}  // namespace platform::svcmgr
