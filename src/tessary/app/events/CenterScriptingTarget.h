#pragma once
// What scripts reach, over the pane center:
//
// - panes: the center's available panes in their order, without the follow-up pane, each followed by
//   the panes its extension hosts ("hosted_bundles") that the center holds as embedded panes; titled
//   with their sidebar labels;
// - the current pane: the pane being loaded (PPCenter::loadingBundleID()), else the one loaded or
//   shown (PPCenter::currentBundle()); a pane counts as shown once the center has published one
//   (currentBundleFinal()), or once the center found its initial pane missing (initialPaneMissing():
//   the window shows none);
// - anchors: an extension pane's from its search items (anchors of the items that have one, without
//   duplicates, sorted by code point after canonical normalization), a personality pane's those of
//   its host, none for other panes;
// - selecting: a pane turned off by the administrator cannot be selected (the center shows its
//   notice); others go to PPCenter::selectBundle(), with the anchor as the key string, and a pane
//   selected is reported to the analytics as a navigation "Open via URL" (a request of another program).
//
// The window's state comes from the application: whether a sheet is open and whether the main window
// exists; and the application hears when a command starts waiting for a first pane (a start by the
// bus shows one only when something asks). Main thread.
#include "ScriptingTarget.h"

#include <functional>

namespace tessary {

class PPCenter;
class SettingsBundle;

class CenterScriptingTarget : public ScriptingTarget {
public:
    struct Options {
        std::function<bool()> isSheetPresented;
        std::function<bool()> hasSettingsWindow;
        // Called each time a command starts waiting for a first pane.
        std::function<void()> paneWanted;
    };

    // The center is not owned; it outlives the target.
    CenterScriptingTarget(PPCenter& center, Options options);

    bool hasSettingsWindow() const override;
    QList<Pane> panes() const override;
    std::optional<QString> currentPane() const override;
    bool isPaneShown() const override;
    lodrin::reactive::Cancellable observePaneShown(std::function<void()> changed) override;
    std::optional<QStringList> anchors(const QString& pane) const override;
    Selection select(const QString& pane, const std::optional<QString>& anchor) override;
    bool isSheetPresented() const override;

    // The anchor names of a pane (see the top of this file).
    static QStringList anchorNames(const SettingsBundle& pane);

private:
    std::shared_ptr<SettingsBundle> scriptablePane(const QString& identifier) const;
    QList<std::shared_ptr<SettingsBundle>> scriptablePanes() const;

    PPCenter& m_center;
    Options m_options;
};

} // namespace tessary
