// The dock menu's data for launchers: bundle records from the layout's keys, each pane once, sorted by
// name; the installed panes of the staged root; the JSON that `tessary --dock-menu-json` prints.
#include "tessary/app/dock/DockMenuDataProvider.h"
#include "tessary/app/dock/MenuCacheFile.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Paths.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

using namespace tessary;
using Record = DockMenuDataProvider::BundleRecord;

namespace {

// Checks how the dock menu's data is gathered, first with a layout and a lookup made up in the
// test, then with the staged root and the provider's defaults. Layout keys and the fixed
// identifiers go through the lookup, which yields records or logged misses; the records are then
// sorted and written out as JSON beside the cached menu items. The second test changes the cache
// file between two calls to show that the menu items come from it.
const QString kAbout = "com.kelvane.Quenlor.AboutExtension";
const QString kSoftwareUpdate = "com.kelvane.Software-Update-Settings.extension";
const QString kBattery = "com.kelvane.Battery-Settings.extension";

QStringList messages(const lodrin::log::LogCapture& log)
{
    QStringList out;
    for (const auto& entry : log.entries())
        out.append(QString::fromStdString(entry.message));
    return out;
}

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// selection.
QStringList identifiers(const QList<Record>& records)
{
    QStringList out;
    for (const Record& r : records)
        out.append(r.identifier);
    return out;
}

} // namespace

TEST(DockMenuDataProvider, RecordsComeFromTheLayoutsKeysEachPaneOnceSortedByName)
{
    testsupport::TempRoot root;
    const QString layout = root.home() + "/Sidebar.plist";
    QFile file(layout);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The sections hold one oddity each or more: a number among identifiers, com.x.b listed twice,
    // a pane that is not installed, and a string where a list belongs. None of them may make the
    // call fail.
    file.write(lodrin::plist::writeXml(
        QVariantList { QVariantMap { { "ordered_content", QVariantList { kAbout, "com.x.b", 5, kBattery } },
                           // Not a key of the layout: nothing of it is listed.
                           { "content", QVariantList { "com.x.content-only" } } },
            QVariantMap {
                { "sortable_content", QVariantList { "com.x.a", "com.x.b", "com.x.missing" } }, { "catch_all", true } },
            QVariantMap { { "ordered_content", "not a list" } } }));
    file.close();

    const QHash<QString, QString> installed { { kAbout, "About" }, { kSoftwareUpdate, "Software Update" },
        { "com.x.a", "alpha" }, { "com.x.b", "Bravo" }, { "com.x.content-only", "Content" }, { kBattery, "Battery" } };
    // Stands in for the system's lookup; an empty answer means not installed.
    const auto lookup = [&](const QString& id) -> std::optional<Record> {
        if (!installed.contains(id)) return std::nullopt;
        return Record { id, installed.value(id), "/bundles/" + id };
    };
    lodrin::log::LogCapture log;
    // About, Bravo, Software Update and alpha remain. Software Update is in no section and comes
    // from the fixed identifiers, while Battery is left out although it is both listed and
    // installed.
    const auto records = DockMenuDataProvider::bundleRecords(layout, lookup);
    ASSERT_TRUE(records);
    // Plain comparison: capitals before small letters.
    EXPECT_EQ(identifiers(*records), (QStringList { kAbout, "com.x.b", kSoftwareUpdate, "com.x.a" }));
    EXPECT_EQ(records->first(), (Record { kAbout, "About", "/bundles/" + kAbout }));
    const QStringList missing = messages(log).filter("Did fail to create applicationRecord for identifier ");
    // Two of the fixed identifiers are installed here and com.x.missing is not, so n fixed ones
    // give n - 2 + 1 messages. The number 5 in the layout must add none.
    EXPECT_EQ(missing.size(), DockMenuDataProvider::fixedIdentifiers().size() - 2 + 1)
        << missing.join("\n").toStdString();
    EXPECT_EQ(missing.filter("com.x.missing").size(), 1);

    // An unreadable layout gives no value at all, which differs from an empty list, and logs one
    // message.
    EXPECT_FALSE(DockMenuDataProvider::bundleRecords(root.home() + "/none.plist", lookup));
    EXPECT_EQ(messages(log).filter("Did fail to read sidebar content ").size(), 1);
}

TEST(DockMenuDataProvider, TheStagedRootsPanesAndTheJsonForLaunchers)
{
    testsupport::TempRoot home;
    ScopedEnv systemRoot("LODRIN_ROOT", TESSARY_STAGED_ROOT);
    // Points the cache into the temporary home, so a cache file of the user running the test
    // cannot supply menu items.
    ScopedEnv cacheHome("XDG_CACHE_HOME", (home.home() + "/.cache").toUtf8().constData());

    const auto records = DockMenuDataProvider::bundleRecords();
    ASSERT_TRUE(records);
    const QStringList ids = identifiers(*records);
    EXPECT_EQ(QSet<QString>(ids.cbegin(), ids.cend()).size(), ids.size()) << "each pane once";
    // Compares neighbours, starting with records 0 and 1. Equal names are allowed.
    for (qsizetype i = 1; i < records->size(); ++i)
        EXPECT_LE((*records)[i - 1].localizedName, (*records)[i].localizedName);
    const auto record = [&](const QString& id) -> std::optional<Record> {
        for (const Record& r : *records)
            if (r.identifier == id) return r;
        return std::nullopt;
    };
    const struct {
        QString identifier;
        QString lodrinPath;
    } expected[] = {
        { kAbout, "/System/Library/Morvex/Extensions/About.extension" },
        { "com.kelvane.pravell.GeneralSettings", "/System/Applications/Tessary.app/PlugIns/GeneralSettings.extension" },
        { "com.kelvane.Appearance-Settings.extension", "/System/Library/Morvex/Extensions/Appearance.extension" },
        { "com.kelvane.Brevanto", "/System/Library/PreferencePanes/Brevanto.prefPane" },
    };
    for (const auto& e : expected) {
        const auto found = record(e.identifier);
        ASSERT_TRUE(found) << e.identifier.toStdString() << " among " << ids.join(", ").toStdString();
        // The record holds the path on the host, inside the staged root; it is mapped back before
        // comparing with the path as the system names it.
        EXPECT_EQ(lodrin::paths::toLodrin(found->path), e.lodrinPath);
        EXPECT_FALSE(found->localizedName.isEmpty());
    }
    for (const QString& skipped : { kBattery, QString("com.kelvane.FollowUpSettings.FollowUpSettingsExtension") })
        EXPECT_FALSE(record(skipped)) << skipped.toStdString();

    // Without a cache file the menu items are null; with one, each entry carries its link and the
    // command a launcher runs.
    QJsonObject json
        = QJsonDocument::fromJson(DockMenuDataProvider::json(DockMenuDataProvider::menuItems(), records)).object();
    EXPECT_TRUE(json.value("menuItems").isNull());
    // Opening a file for writing does not create its folder, so the folder has to be made first.
    QDir().mkpath(home.home() + "/.cache");
    QFile cache(menucache::path(home.home() + "/.cache"));
    ASSERT_TRUE(cache.open(QIODevice::WriteOnly));
    cache.write(lodrin::plist::writeBinary(QVariantList { menucache::entry(kAbout, "About") }));
    // Closing flushes the data to disk before menuItems() reads the file below.
    cache.close();
    json = QJsonDocument::fromJson(DockMenuDataProvider::json(DockMenuDataProvider::menuItems(), records)).object();
    const QJsonArray command { "tessary", "--pane", kAbout };
    // Compares the whole array, so a second item or an additional key in the entry would fail too.
    EXPECT_EQ(json.value("menuItems").toArray(),
        (QJsonArray { QJsonObject { { "id", kAbout }, { "label", "About" }, { "url", "x-kelvane.pravell:" + kAbout },
            { "command", command } } }));
    const QJsonArray listed = json.value("bundleRecords").toArray();
    // Equal sizes make the first() calls below valid: the records cannot be empty, since About was
    // found among them above.
    ASSERT_EQ(listed.size(), records->size());
    EXPECT_EQ(listed.first().toObject().value("identifier").toString(), records->first().identifier);
    EXPECT_EQ(listed.first().toObject().value("path").toString(), records->first().path);
    EXPECT_EQ(listed.first().toObject().value("name").toString(), records->first().localizedName);
    EXPECT_EQ(listed.first().toObject().value("command").toArray(),
        (QJsonArray { "tessary", "--pane", records->first().identifier }));
}
