#pragma once
// The history over a real pane center, with panes that behave like hosted extensions (they report the
// page they show, the root page when opened without one) or like legacy panes (they report nothing),
// and a sidebar whose rows the test writes.
#include "tessary/app/navigation/HistoryManager.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/ExtensionMap.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include "Printing.h"
#include "ServiceFakes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace historytest {

// A pane the center loads at once (or holds, when told) and that reports hosting in a later turn.
class Pane : public tessary::SettingsBundle {
public:
    Pane(const QString& identifier, bool reportsPages);

    bool canLoad() const override { return true; }
    bool requiresSignIn() const override { return needsSignIn; }
    void instantiate(const tessary::OpenBundleArgumentsRef& arguments, std::function<void()> completion) override;
    void apply(const tessary::OpenBundleArgumentsRef& arguments, bool skipReveal) override;
    void closeSubpane() override;
    // Opens the subpane at once and records it as the subpane loader does.
    bool showSubpane(const QString& extensionIdentifier, const QString& scene, const std::optional<QString>& title,
        std::function<void(bool)> completion) override;

    // Reports a page as a hosted extension does (through the history service, then its own values).
    void report(const QStringList& path);
    // Lets a held instantiation end: the pane is shown.
    void finishLoading();
    // Lets a held instantiation's completion come back without hosting (for a pane that reported
    // hosting before it).
    void endInstantiation();
    // Forgets a held instantiation (it refers back to the pane).
    void dropHeld();

    const bool reportsPages;
    bool needsSignIn = false;
    // Instantiations wait for finishLoading().
    bool hold = false;
    QList<tessary::OpenBundleArgumentsRef> instantiations;
    QList<tessary::OpenBundleArgumentsRef> applied;
    int subpaneCloses = 0;

private:
    void host(const tessary::OpenBundleArgumentsRef& arguments);

    std::function<void()> m_heldCompletion;
    tessary::OpenBundleArgumentsRef m_heldArguments;
    std::shared_ptr<testfakes::RecordingPane> m_object = std::make_shared<testfakes::RecordingPane>();
};

class Sidebar : public tessary::HistorySidebar {
public:
    std::optional<Row> selectedRow() const override;
    std::optional<Row> row(const QString& identifier) const override;
    QIcon rowIcon(const QString& identifier) const override { return icons.value(identifier); }
    void selectItem(const QString& identifier) override;

    QList<Row> rows;
    QHash<QString, QIcon> icons;
    std::optional<QString> selected;
    // What selecting a row does besides selecting it (a follow-up row opens its pane).
    std::function<void(const Row&)> onSelect;
};

class HistoryTest : public ::testing::Test {
protected:
    HistoryTest();
    ~HistoryTest() override;

    // A new center without panes (and no history).
    void makeCenter();

    // A pane registered and offered.
    std::shared_ptr<Pane> offer(const QString& identifier, bool reportsPages = true);
    // The history over the center (made by the first call).
    tessary::HistoryManager& makeHistory(tessary::HistoryManager::Options options = {});

    // Shows a pane as a choice in the sidebar does, and lets everything that follows happen.
    void show(const QString& identifier);
    void back();
    void forward();
    void drain() { lodrin::dispatch::drainMainQueue(); }

    // The history as "key[:path]" items, the current one marked with "*".
    QString entries() const;
    // Both published flags as "back forward", each 0 or 1.
    QString flags() const;

    testsupport::TempRoot root;
    lodrin::log::LogCapture log;
    testfakes::FakeServices fakes;
    lodrin::dispatch::ManualClock clock;
    tessary::ExtensionMap extensionMap { std::optional<QVariantMap>(QVariantMap()) };
    std::unique_ptr<lodrin::prefpanes::LDPrefPanesCenter> loader;
    std::unique_ptr<tessary::PPCenter> center;
    Sidebar sidebar;
    std::unique_ptr<tessary::HistoryManager> history;
    QHash<QString, std::shared_ptr<Pane>> panes;
};

// The text form of an entry used by entries().
QString describeEntry(const tessary::HistoryItem& item);

} // namespace historytest
