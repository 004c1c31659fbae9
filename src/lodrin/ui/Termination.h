#pragma once
// Ending the application on the termination signals of the session (SIGTERM, SIGINT, SIGHUP): the
// signal is turned into a call on the main thread, by default a quit of the event loop, so the
// application object is destroyed in order and the processes it started are stopped with it.
//
// A signal is the system's demand to end, not a request the user could be asked about: an
// application that answers quit requests itself (and may refuse them) installs a handler that ends it
// its own way.
//
// Call once, on the main thread, after the application object exists.
#include <functional>

namespace lodrin::ui {

void quitOnTerminationSignals();

// What a termination signal does from now on, on the main thread; an empty handler quits the event
// loop again. A signal that comes while no handler is set quits the event loop, if one runs, and is
// given to the next handler set too, in a later turn of the event loop. Main thread.
void setTerminationHandler(std::function<void()> handler);

} // namespace lodrin::ui
