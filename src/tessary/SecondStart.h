#pragma once
// SecondStart: what the tessary program decides before it loads the application - whether it may start
// at all, and whether an instance of the session runs already and takes the command line's request.
// Needs only the core and bus libraries: the program (main.cpp) loads the application's module, with
// the window system's libraries, only when it goes on as the session's instance.
#include "lodrin/events/SessionInstance.h"

#include <QString>

#include <optional>

namespace tessary {

// Why the application must not start now (no complete login session, an application sandbox), said in
// the application's log; none when it may. A refused start still leaves the launch preferences written
// (prepareLaunchPreferences()).
std::optional<QString> startRefusal();

// What every launch leaves in the application's preferences: "LDQuitAlwaysKeepsWindows" false, so
// that quitting never keeps windows for the next launch (written only when it is not false already).
void prepareLaunchPreferences();

// Hands the command line's request (`argc` and `argv` as main() has them) to the instance that runs,
// if one does, without any application object or display connection. The status to end with: 0 when
// the request went to the instance that runs (a pane request: once that instance chose the pane), 1
// when it could not be reached, 3 when it refused the pane request, 2 when the arguments are not
// understood even once the toolkit's own options ("-platform NAME", "-style NAME", ...) are left out
// (refuseCommandLine()); each but 0 said on standard error. A command line understood only without the
// toolkit's options hands over its request without them, as the application's claim would. None when
// no instance runs (or it left) or it is a start by the bus: the application's own claim decides. The
// performance-test URLs are left out, as the application leaves them out of its claim.
std::optional<int> forwardBeforeLaunch(int argc, char** argv, const QString& activationToken);

// A start that goes on as the session's instance needs the application's bundle in the system root
// (LODRIN_ROOT, else the installed root); one that hands its request over needs no root. Where the
// root holds no application bundle (a mistyped LODRIN_ROOT, an install whose root is elsewhere), says
// so in one line naming the root and how to choose another (printStartError()) and returns the status
// to end with, 1; where the user may not read the way to the bundle (a folder that only its owner may
// enter), says that the root cannot be read, naming that folder and the reason. None when the bundle
// is there.
std::optional<int> refuseRootWithoutApplication();

// One line on standard error, "tessary: <text>" (the text quoted when it holds control characters,
// lodrin::log::printable).
void printStartError(const QString& text);

// Says on standard error what is wrong with the command line and how it is used (two lines,
// printStartError()) and returns the status a start with such a command line ends with, 2.
int refuseCommandLine(const QString& error);

// Says why a second start ends (a refusal or a failure on standard error) and returns its status.
int endOfSecondStart(const lodrin::events::SessionInstance::Start& start);

} // namespace tessary
