#pragma once
// The scripting interface "com.kelvane.pravell.Scripting" on the session bus, at
// "/com/kelvane/pravell/Scripting" (the tessary-ctl command wraps it for shell scripts):
//
//   SettingsWindow() -> b                  whether the settings window exists
//   Panes() -> a(ss)                       (identifier, title) of every pane       [waits]
//   CurrentPane() -> s                     the pane being loaded or shown, "" none  [waits]
//   SetCurrentPane(s pane)                 shows the pane                            [waits]
//   ShowAll() -> b, SetShowAll(b)          always true; setting it changes nothing
//   Anchors(s pane) -> as                  the anchor names of a pane, sorted
//   RevealPane(s pane)                     shows the pane                            [waits]
//   RevealAnchor(s pane, s anchor)         shows the pane at the anchor              [waits]
//   Authorize(s pane) -> s                 there is nothing to authorize: the answer says so
//
// Commands marked [waits] run once a pane has been shown: a script may call while the application is
// still starting. One that waits longer than its time limit (by default defaultWaitLimit, well below
// the bus's 25 s reply time-out) is answered with the error NoPaneShown. Errors (D-Bus error names under errorPrefix) carry the
// localized texts: SheetOpen while a sheet is open on the main window (nothing changes), NoSuchPane
// for an identifier no pane has, NotSelectable for a pane that cannot be shown now. Arguments are
// size-checked like every bus argument (lodrin/events/BusObject.h).
//
// Created before the session is claimed (calls are then held), attached to its target once the
// application is built. Main thread; timers on the dispatch clock.
#include "ScriptingTarget.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/events/BusObject.h"

#include <chrono>
#include <functional>
#include <vector>

namespace tessary {

class ScriptingObject : public lodrin::events::BusObject {
public:
    static inline const QString path = QStringLiteral("/com/kelvane/pravell/Scripting");
    static inline const QString interfaceName = QStringLiteral("com.kelvane.pravell.Scripting");
    static inline const QString errorPrefix = QStringLiteral("com.kelvane.pravell.Scripting.Error.");
    static constexpr std::chrono::milliseconds defaultWaitLimit { 20000 };

    // The debug log line and the localization key of the error text of a command refused while a sheet is open.
    struct SheetRefusal {
        QString logLine;
        QString errorKey;
    };

    // A wait limit outside (0, defaultWaitLimit] is defaultWaitLimit.
    explicit ScriptingObject(
        lodrin::events::CallerCheck callerCheck = {}, std::chrono::milliseconds waitLimit = defaultWaitLimit);
    ~ScriptingObject() override;

    // The target is not owned; it outlives this object. Releases the calls that waited for it.
    void attach(ScriptingTarget& target);

private:
    struct Waiting {
        quint64 id = 0;
        lodrin::events::BusCall call;
        std::function<void()> run;
        lodrin::dispatch::TimerHandle timeLimit;
    };
    // Runs the command now when a pane has been shown, else once one is.
    void whenPaneShown(const lodrin::events::BusCall& call, std::function<void()> run);
    void runWaiting();
    // Reads a pane identifier argument; answers InvalidArgs and gives none when it is not one.
    std::optional<QString> paneArgument(const lodrin::events::BusCall& call, int index);
    void reveal(const lodrin::events::BusCall& call, const QString& pane, const std::optional<QString>& anchor,
        const SheetRefusal& whileSheetOpen);

    ScriptingTarget* m_target = nullptr;
    std::chrono::milliseconds m_waitLimit;
    std::vector<Waiting> m_waiting;
    lodrin::reactive::Cancellable m_paneShown;
    bool m_runScheduled = false;
    quint64 m_lastWaitingID = 0;
    // Last: ends first, before the other members go.
    lodrin::dispatch::Lifetime m_lifetime;
};

} // namespace tessary
