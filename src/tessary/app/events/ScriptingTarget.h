#pragma once
// What scripts reach through the scripting interface (ScriptingObject.h): the settings window, the
// panes with their identifiers and titles, the pane being loaded or shown, the anchors of a pane, and
// selecting a pane (at an anchor). The application implements it (CenterScriptingTarget over the pane
// center); tests give fakes.
//
// Main thread.
#include "lodrin/core/reactive/Reactive.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessary {

class ScriptingTarget {
public:
    struct Pane {
        QString identifier;
        QString title;
        bool operator==(const Pane&) const = default;
    };
    enum class Selection {
        selected,
        // No pane of panes() has the identifier.
        noSuchPane,
        // The pane is there but cannot be shown (turned off by the administrator, or it cannot load).
        notSelectable,
    };

    virtual ~ScriptingTarget() = default;

    // Whether the main window exists.
    virtual bool hasSettingsWindow() const = 0;
    // The panes in the order of the sidebar, each embedded pane right after its container.
    virtual QList<Pane> panes() const = 0;
    // The pane being loaded or shown (which can differ from the one still on screen).
    virtual std::optional<QString> currentPane() const = 0;
    // A pane has been shown, or start-up has ended without one to show (the initial pane is missing);
    // until then commands that act on panes wait. `changed` is called (on the main thread) whenever
    // that may have changed, while the returned subscription lives.
    virtual bool isPaneShown() const = 0;
    [[nodiscard]] virtual lodrin::reactive::Cancellable observePaneShown(std::function<void()> changed) = 0;
    // The anchor names of a pane, sorted; none when no pane has the identifier.
    virtual std::optional<QStringList> anchors(const QString& pane) const = 0;
    // Selects the pane, handing it the anchor when one is given (an anchor the pane does not know is
    // the pane's to handle).
    virtual Selection select(const QString& pane, const std::optional<QString>& anchor) = 0;
    // A sheet is open on the main window: panes are not changed by script then.
    virtual bool isSheetPresented() const = 0;
};

} // namespace tessary
