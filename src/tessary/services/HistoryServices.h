#pragma once
// HistoryServices: the window's navigation history as the pane model uses it: a hosted pane records
// where the user went, asks for the paths it may restore and removes the ones that no longer exist;
// a back step is loading an entry (historyTargetItem) until the pane reports it reached.
//
// The history implements it and installs itself when the window makes it (Services.h). It follows
// the pane center through PPCenter::availablePanes() / availablePanesChanges() (entries of panes
// that left the list go) and historyNavigationEvents() (a pane opened from the history was
// instantiated), and opens an entry with PPCenter::select() and OpenBundleArguments whose
// historyEvent is set.
//
// Main thread.
#include "lodrin/extensions/NavigationToken.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "NullService.h"

namespace tessary {

class SettingsBundle;
using SettingsBundleRef = std::shared_ptr<SettingsBundle>;

// One entry of the navigation history.
struct HistoryEntry {
    QString bundleID;
    std::optional<lodrin::extensions::NavigationToken> token;
    bool isFollowUp = false;
    QString navigationTitle;
    QString bundleNavigationTitle;
    std::optional<QString> navigationTitlePrimary;
    // Set for the entry of a subpane: the pane that shows it and the scene's name.
    std::optional<QString> parentIdentifier;
    std::optional<QString> sceneID;
};

class HistoryServices {
public:
    virtual ~HistoryServices() = default;

    virtual void appendToHistory(const SettingsBundleRef& bundle, const std::optional<QString>& personality,
        const std::optional<lodrin::extensions::NavigationToken>& token)
        = 0;
    virtual void appendHistoryEntry(const HistoryEntry& entry) = 0;
    // The entry a back or forward step is loading, if any.
    virtual std::optional<HistoryEntry> historyTargetItem() const = 0;
    // The entry a back or forward step is loading was reached: forget it.
    virtual void clearHistoryTargetItem() = 0;
    virtual void removeNavigationPathsFromHistory(const QString& bundleID, const std::optional<QString>& personality,
        const QList<lodrin::extensions::SettingsNavigationPath>& paths)
        = 0;
    virtual QList<lodrin::extensions::SettingsNavigationPath> navigationPaths(
        const QString& bundleID, const std::optional<QString>& personality) const = 0;
    virtual bool canGoBack() const = 0;
    virtual void goBack() = 0;
};

// Answers while no history exists: nothing is recorded, there is no way back.
class NullHistoryServices final : public HistoryServices, private NullService {
public:
    NullHistoryServices()
        : NullService("HistoryServices")
    {
    }
    void appendToHistory(const SettingsBundleRef&, const std::optional<QString>&,
        const std::optional<lodrin::extensions::NavigationToken>&) override
    {
        reportMissing();
    }
    void appendHistoryEntry(const HistoryEntry&) override { reportMissing(); }
    std::optional<HistoryEntry> historyTargetItem() const override
    {
        reportMissing();
        return std::nullopt;
    }
    void clearHistoryTargetItem() override { reportMissing(); }
    void removeNavigationPathsFromHistory(const QString&, const std::optional<QString>&,
        const QList<lodrin::extensions::SettingsNavigationPath>&) override
    {
        reportMissing();
    }
    QList<lodrin::extensions::SettingsNavigationPath> navigationPaths(
        const QString&, const std::optional<QString>&) const override
    {
        reportMissing();
        return {};
    }
    bool canGoBack() const override
    {
        reportMissing();
        return false;
    }
    void goBack() override { reportMissing(); }
};

} // namespace tessary
