#pragma once
// Ending the program when it is asked to (SIGTERM, SIGINT, SIGHUP), whatever
// it is doing: in the main loop, in any modal dialog or message box (also the
// boxes shown before the main loop runs), in a pumped wait, or while a worker
// thread talks to a logger. The signal handler only marks the request and
// writes a byte into a pipe; the pipe's notifier runs in whichever event loop
// is running, stops the running operations through their own cancel, closes
// every modal window and ends every event loop, and keeps doing so until the
// loops have unwound. The program then shuts down in order.
class QObject;

namespace sorel::shell {

// Installs the handlers; call first, before any thread is started.
void InstallTerminationSignals();
// Once the application object exists: watch for the request (the notifier is
// owned by owner).
void WatchTerminationRequests(QObject* owner);
// The signal that asked the program to end; 0 when none did.
int TerminationSignal();
// Closes every modal dialog and message box, every menu, and ends every
// event loop of the GUI thread (what a request does, also for tests).
void EndAllEventLoops();

}  // namespace sorel::shell
