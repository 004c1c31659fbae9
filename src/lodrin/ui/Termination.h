#pragma once
// Ending the application on the termination signals of the session (SIGTERM, SIGINT, SIGHUP): the
// signal is turned into a quit of the event loop on the main thread, so the application object is
// destroyed in order and the processes it started are stopped with it.
//
// Call once, on the main thread, after the application object exists.
namespace lodrin::ui {

void quitOnTerminationSignals();

} // namespace lodrin::ui
