#pragma once
// A pane center on a temporary system root, with the service fakes installed, its own legacy
// identifier map and pane loader, and helpers that write extensions, legacy panes, managed
// preferences and feature switches.
#include "tessary/center/PPCenter.h"
#include "tessary/center/PPCenterTestAccess.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include "ServiceFakes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include <ostream>

// Readable strings in the messages of failed expectations.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace centertest {

// A center whose replayed operations are watched (and still run).
class WatchedCenter : public tessary::PPCenter {
public:
    using PPCenter::openURL;
    using PPCenter::PPCenter;
    void openURL(const QString& url, const std::optional<KEDescCodable>& passThruParams, openURLSource source,
        const TrustedKEReply& reply = {}) override
    {
        openedURLs.append(QUrl(url));
        PPCenter::openURL(url, passThruParams, source, reply);
    }
    void makeInitialBundle() override
    {
        ++initialBundleCalls;
        PPCenter::makeInitialBundle();
    }
    void indexLegacyPanes(const QList<tessary::SettingsBundleRef>& panes) override
    {
        indexedLegacyPanes.append(panes.size());
        PPCenter::indexLegacyPanes(panes);
    }
    QList<QUrl> openedURLs;
    int initialBundleCalls = 0;
    QList<qsizetype> indexedLegacyPanes;
};

struct ExtensionRecipe {
    QString identifier;
    QVariantMap settingsAttributes;
    // Lodrin folder of the bundle.
    QString folder = QStringLiteral("/System/Library/Morvex/Extensions");
    // Lines of the test extension's configuration ("available=3", "mode=never-reply").
    QString config;
    // The bundle's file name without ".extension"; the identifier when empty. Discovery goes by name.
    QString name;
};

class CenterTest : public ::testing::Test {
protected:
    CenterTest();
    ~CenterTest() override;

    // Writes an extension bundle; answers its real path.
    QString addExtension(const ExtensionRecipe& bundleRecipe);
    // Writes "<lodrinFolder>/<name>.prefPane" with a manifest of that identifier.
    void addLegacyPane(const QString& lodrinFolder, const QString& name, const QString& identifier);
    // Replaces the application's managed preferences (root-owned in real life).
    void setManagedPreferences(const QVariantMap& values);
    void setFeature(const QString& domain, const QString& feature, bool on);

    // Makes the center (without starting discovery).
    WatchedCenter& makeCenter(std::optional<bool> allowDevelopment = std::nullopt);
    // Runs discovery to its end steps; fails the test when it does not end.
    void discover();
    void drain() { lodrin::dispatch::drainMainQueue(); }
    // The inside of the center (it must exist).
    tessary::PPCenterTestAccess inside() const { return tessary::PPCenterTestAccess(*center); }
    // Identifiers of the available panes, in order.
    QStringList available() const;
    // Messages of the captured log entries, in order.
    QStringList messages() const;
    QStringList readinessCalls() const;
    int count(const QString& message) const { return messages().count(message); }

    testsupport::TempRoot root;
    lodrin::log::LogCapture log;
    testfakes::FakeServices fakes;
    testfakes::FakeSidebar& sidebar = fakes.sidebar;
    testfakes::FakeApp& app = fakes.app;
    tessary::ExtensionMap extensionMap { std::optional<QVariantMap>(QVariantMap()) };
    std::unique_ptr<lodrin::prefpanes::LDPrefPanesCenter> loader;
    std::unique_ptr<WatchedCenter> center;
};

} // namespace centertest
