#pragma once
// Hosting real extensions in the pane-model tests: bundles that run the test extension built with
// the SDK (tests/lodrin/extensions/fixtures/TestExtension.cpp), and fakes of the pane center, the
// application shell and the analytics that record what the pane model asks of them.
#include "ExtensionBundleFixture.h"

#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/PaneServices.h"

#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/UndoManager.h"

#include <QHash>
#include <QStringList>

#include <gtest/gtest.h>

namespace hostingfixtures {

constexpr int waitLimit = 15000;

// The test extension's executable in the build; empty when it was not built.
QString testExtensionExecutable();

// A bundle under the system folder that runs the test extension in `mode` (see its header); with an
// empty mode the bundle's executable is a stand-in that exits at once. Each call makes a new
// identifier from `stem`, so processes of earlier tests never answer for it.
lodrin::extensions::SettingsExtension makeHostedExtension(
    const testsupport::TempRoot& root, const QString& stem, const QString& mode = QStringLiteral("normal"));

class HostingCenter : public tessary::PaneCenterServices {
public:
    QList<tessary::SettingsBundleRef> began;
    QList<tessary::SettingsBundleRef> failures;
    QList<tessary::SettingsBundleRef> stackChanges;
    QList<std::pair<std::optional<QString>, tessary::OpenBundleArgumentsRef>> selections;
    QHash<QString, tessary::SettingsBundleRef> registered;
    lodrin::ui::UndoManager* undo = nullptr;

    void bundleDidBeginHosting(const tessary::SettingsBundleRef& bundle) override { began.append(bundle); }
    void bundleDidFailToInstantiate(const tessary::SettingsBundleRef& bundle, const QString&) override
    {
        failures.append(bundle);
    }
    void navigationStackDidChange(const tessary::SettingsBundleRef& bundle) override { stackChanges.append(bundle); }
    void select(const std::optional<QString>& id, const tessary::OpenBundleArgumentsRef& arguments) override
    {
        selections.append({ id, arguments });
    }
    tessary::SettingsBundleRef bundle(const std::optional<QString>& id, bool) override
    {
        return id ? registered.value(*id) : nullptr;
    }
    lodrin::ui::UndoManager* undoManager() const override { return undo; }
};

class HostingApp : public tessary::AppServices {
public:
    // A visit as the history recorded it, with the pane's titles at the moment of the call.
    struct Visit {
        tessary::SettingsBundleRef bundle;
        std::optional<QString> personality;
        std::optional<lodrin::extensions::NavigationToken> token;
        std::optional<QString> primaryTitleThen;
    };
    QList<Visit> visits;
    QList<tessary::HistoryEntry> entries;
    std::optional<tessary::HistoryEntry> target;
    QList<std::pair<QString, QList<lodrin::extensions::SettingsNavigationPath>>> removedPaths;
    QList<lodrin::extensions::SettingsNavigationPath> paths;
    QList<tessary::QuitTransaction> transactions;
    int saves = 0;
    QList<std::optional<QString>> alerts;
    bool backPossible = false;
    int backSteps = 0;

    void appendToHistory(const tessary::SettingsBundleRef& bundle, const std::optional<QString>& personality,
        const std::optional<lodrin::extensions::NavigationToken>& token) override
    {
        visits.append({ bundle, personality, token, bundle->navigationTitlePrimary.get() });
    }
    void appendHistoryEntry(const tessary::HistoryEntry& entry) override { entries.append(entry); }
    std::optional<tessary::HistoryEntry> historyTargetItem() const override { return target; }
    void clearHistoryTargetItem() override { target.reset(); }
    void removeNavigationPathsFromHistory(const QString& id, const std::optional<QString>&,
        const QList<lodrin::extensions::SettingsNavigationPath>& removed) override
    {
        removedPaths.append({ id, removed });
    }
    QList<lodrin::extensions::SettingsNavigationPath> navigationPaths(
        const QString&, const std::optional<QString>&) const override
    {
        return paths;
    }
    bool canGoBack() const override { return backPossible; }
    void goBack() override { ++backSteps; }
    QList<tessary::QuitTransaction> quitTransactions() const override { return transactions; }
    void setQuitTransactions(const QList<tessary::QuitTransaction>& list) override { transactions = list; }
    void saveQuitTransactions() override { ++saves; }
    void showAlert(const std::optional<QString>& text) override { alerts.append(text); }
};

class HostingAnalytics : public tessary::AnalyticsServices {
public:
    QList<std::pair<tessary::NavigationMethods, std::optional<QString>>> reports;
    void recordNavigation(tessary::NavigationMethods method, const std::optional<QString>& id) override
    {
        reports.append({ method, id });
    }
};

// A temporary root with the fakes installed and an undo manager as the window's. At the end the
// shared host view controller stops hosting and the main queue is drained.
class HostingTest : public ::testing::Test {
protected:
    HostingTest();
    ~HostingTest() override;

    // An extension pane for a hosted extension, registered with the fake center.
    std::shared_ptr<tessary::PPExtensionBundle> makePane(
        const QString& stem, const QString& mode = QStringLiteral("normal"));
    // Instantiates and waits until the pane is ready and hosted; false when it failed.
    bool host(const std::shared_ptr<tessary::PPExtensionBundle>& pane,
        const tessary::OpenBundleArgumentsRef& arguments = nullptr);
    // Presses a button row of the page shown by the shared controller.
    static void press(const QString& rowId, const QString& pageId = QStringLiteral("root"));
    // The text of a row of the page a controller shows.
    static QString shownText(
        const lodrin::extensions::SettingsExtensionHostViewController& controller, const QString& rowId);

    testsupport::TempRoot root;
    HostingCenter center;
    HostingApp app;
    HostingAnalytics analytics;
    lodrin::ui::UndoManager undo;
};

} // namespace hostingfixtures
