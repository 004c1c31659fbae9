#pragma once
// The sidebar model on a temporary root: a real pane center over fixture extensions, a layout file of
// the test's own, the sidebar cache in the temporary home, a manual dispatch clock, and fakes of the
// index query, the follow-up service and the dock-menu cache, and the shared fake of the analytics.
#include "CenterStage.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/ExtensionMap.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/PersonalityBundle.h"
#include "tessary/services/Services.h"
#include "tessary/sidebar/model/Cache.h"
#include "tessary/sidebar/model/IndexSearchQuery.h"
#include "tessary/sidebar/model/SidebarViewModel.h"
#include "tessary/sidebar/model/ViewMenuItem.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "ServiceFakes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

namespace sidebartest {

// The index query: answers at once from `answers` when set, else keeps each handler for answer().
class FakeSearchQuery : public tessary::SidebarSearchQuery {
public:
    void search(const QString& text, Handler handler) override;
    // With `partSize` set, the answers come in parts of that many hits (from one other thread).
    void searchInParts(const QString& text, Handler onHits, EndHandler onEnd) override;
    void cancelSearchQuery() override { ++cancels; }
    // Calls the handler of a query (the newest by default), as the index does: from another thread.
    void answer(const QList<tessary::SXItem>& hits, int query = -1);

    std::function<QList<tessary::SXItem>(const QString&)> answers;
    int partSize = 0;
    QStringList searched;
    int cancels = 0;

private:
    QList<Handler> m_handlers;
};

class FakeFollowUps : public tessary::FollowUpService {
public:
    bool isSingleAction(const QString& id) const override { return singleActions.contains(id); }
    std::optional<QString> extensionIdentifierToLoad(const QString& id) const override
    {
        return loads.contains(id) ? std::optional<QString>(loads.value(id)) : std::nullopt;
    }
    std::optional<QString> followUpIdentifier(const QString& id) const override { return followUpIDs.value(id, id); }
    QStringList singleActions;
    QHash<QString, QString> loads;
    // The follow-up identifier of an extension identifier; the same identifier when none is given.
    QHash<QString, QString> followUpIDs;
};

class FakeDockMenu : public tessary::DockMenuCache {
public:
    void update(const QList<tessary::ViewMenuItem>& items) override { updates.append(items); }
    QList<QList<tessary::ViewMenuItem>> updates;
};

// A center whose open requests are recorded (and still made).
class RecordingCenter : public tessary::PPCenter {
public:
    using PPCenter::openURL;
    using PPCenter::PPCenter;
    void openURL(const QString& url, const std::optional<KEDescCodable>& passThruParams, openURLSource source,
        const TrustedKEReply& reply = {}) override
    {
        opened.append(url);
        PPCenter::openURL(url, passThruParams, source, reply);
    }
    QStringList opened;
};

class SidebarTest : public ::testing::Test {
protected:
    SidebarTest();
    ~SidebarTest() override;

    // Writes a fixture extension under "/System/Library/Morvex/Extensions"; answers its real path.
    QString addExtension(const QString& identifier, const QVariantMap& settingsAttributes = {});
    // The layout the model reads: one dictionary per section.
    void setLayout(const QVariantList& sections);
    QString cacheFolder() const;

    RecordingCenter& makeCenter();
    // A model over the center (made when missing) with a cache read from the temporary home.
    tessary::SidebarViewModel& makeModel();
    // Destroys the model, its cache and the center (writing a pending cache change).
    void dropModel();
    // Runs discovery to its end steps.
    void discover();
    // After discovery, runs the rest of start-up to its end as the application does when it shows no
    // pane (the last step comes a second after the legacy panes, on the dispatch clock).
    void finishStartUp();
    // A pane of its own for tests that place panes by hand; it loads at once (nothing is shown).
    tessary::SettingsBundleRef pane(const QString& identifier, const QString& label = {});
    // The center, asked to select a pane as a choice in the window would (the answer: taken).
    bool ask(const QString& identifier, bool fromHistory = false);
    // The pane the center shows, as the end of a load makes it.
    void show(const tessary::SettingsBundleRef& pane);
    // An extension pane over a fixture bundle, and a personality pane of it.
    std::shared_ptr<tessary::PPExtensionBundle> extensionPane(
        const QString& identifier, const QVariantMap& settingsAttributes = {});
    std::shared_ptr<tessary::PersonalityBundle> personality(const std::shared_ptr<tessary::PPExtensionBundle>& host,
        const QString& uuid, const QString& name, const std::optional<QByteArray>& icon = {});
    void offer(const QList<tessary::SettingsBundleRef>& panes);

    void drain() { lodrin::dispatch::drainMainQueue(); }
    void advance(std::chrono::milliseconds by);
    // Types a text and lets it settle.
    void type(const QString& text);
    // Lets the hits answered so far be grouped and their results applied (or dropped).
    void awaitResults();

    // What the list shows: per section, the identifiers of its available rows.
    QList<QStringList> shown() const;
    QList<QStringList> sections(const QList<tessary::PPSiderbarSectionRef>& list) const;
    tessary::PPSiderbarItemRef row(const QString& id) const;
    QStringList messages() const;

    testsupport::TempRoot root;
    ScopedEnv cacheHome { "XDG_CACHE_HOME", root.home() + "/.cache" };
    lodrin::dispatch::ManualClock clock;
    lodrin::log::LogCapture log;
    FakeSearchQuery search;
    testfakes::Installed<testfakes::FakeAnalytics> analytics;
    FakeFollowUps followUps;
    FakeDockMenu dockMenu;
    QString layoutPath;
    QString extensionFolder;
    tessary::ExtensionMap extensionMap { std::optional<QVariantMap>(QVariantMap()) };
    std::unique_ptr<lodrin::prefpanes::LDPrefPanesCenter> loader;
    std::unique_ptr<RecordingCenter> center;
    std::unique_ptr<tessary::SidebarCache> cache;
    std::unique_ptr<tessary::SidebarViewModel> model;
};

} // namespace sidebartest
