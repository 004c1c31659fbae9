/*
 * Answers the ScriptingTarget queries from public fields that a test can set beforehand or change
 * midway, so no window is needed. select() is the override that writes them: it logs the request,
 * then moves `current` only for a pane that is selectable and known.
 */
#pragma once
// A scripting target for tests: three panes ("p.general", "p.storage", and "p.off", which cannot be
// selected), a pane shown once `shown` says so, and the selections asked of it.
#include "tessary/app/events/ScriptingTarget.h"

#include <QHash>

class FakeTarget : public tessary::ScriptingTarget {
public:
    bool hasSettingsWindow() const override { return window; }
    QList<Pane> panes() const override { return paneList; }
    std::optional<QString> currentPane() const override { return current; }
    bool isPaneShown() const override { return shown.value(); }
    lodrin::reactive::Cancellable observePaneShown(std::function<void()> changed) override
    {
        // The new value is dropped here, so an observer has to call isPaneShown() to learn it.
        return shown.sink([changed](bool) { changed(); });
    }
    std::optional<QStringList> anchors(const QString& pane) const override
    {
        if (!anchorsOf.contains(pane)) return std::nullopt;
        return anchorsOf.value(pane);
    }
    Selection select(const QString& pane, const std::optional<QString>& anchor) override
    {
        // Logged before the checks, so refused requests are recorded too: "p.general" with anchor
        // "Name" gives "p.general > Name".
        selections.append(pane + (anchor ? " > " + *anchor : QString()));
        if (unselectable.contains(pane)) return Selection::notSelectable;
        // Known panes are the keys of anchorsOf, not paneList. The anchor is not checked.
        if (!anchorsOf.contains(pane)) return Selection::noSuchPane;
        current = pane;
        return Selection::selected;
    }
    bool isSheetPresented() const override { return sheet; }

    bool window = true;
    QList<Pane> paneList { { "p.general", "General" }, { "p.storage", "Storage" }, { "p.off", "Turned Off" } };
    QHash<QString, QStringList> anchorsOf { { "p.general", { "About", "Name" } }, { "p.storage", {} },
        { "p.off", {} } };
    QStringList unselectable { "p.off" };
    std::optional<QString> current;
    bool sheet = false;
    lodrin::reactive::CurrentValueSubject<bool> shown { false };
    QStringList selections;
};
