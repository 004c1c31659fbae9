// The sidebar over the staged default root, the whole way: the pane center discovers the shipped panes
// and the sidebar lays them out as the application's layout resource says; two typed letters find a
// pane's anchor through the real search index; and a second start shows the same rows from the cache
// file before any discovery.
#include "QtPrinters.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/AppResources.h"
#include "tessary/search/ExtensionIndexer.h"
#include "tessary/search/SXIndexer.h"
#include "tessary/sidebar/model/Cache.h"
#include "tessary/sidebar/model/IndexSearchQuery.h"
#include "tessary/sidebar/model/SidebarViewModel.h"

#include "ScopedEnv.h"
#include "TempDir.h"
#include "Waiter.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/system/Trust.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/search/IndexDatabase.h"

#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tessary;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kPlugIns = QStringLiteral("/System/Applications/Tessary.app/PlugIns");
const QString kDisplays = QStringLiteral("com.kelvane.Displays-Settings.extension");

// Every shown row as "id=label", section by section.
QStringList shownRows(const SidebarViewModel& model)
{
    QStringList rows;
    for (const auto& section : model.shownList()) {
        for (const auto& row : section->content()) {
            if (row->isAvailable()) rows.append(row->id + "=" + row->label());
        }
        rows.append("|");
    }
    return rows;
}

} // namespace

TEST(SidebarEndToEnd, TheStagedRootsSidebarItsSearchAndASecondStartFromTheCache)
{
    testsupport::TempRoot home;
    ScopedEnv staged("LODRIN_ROOT", kStagedRoot);
    ScopedEnv cacheHome("XDG_CACHE_HOME", home.home() + "/.cache");
    lodrin::extensions::ExtensionQuery::setApplicationPlugInsFolder(kStagedRoot + kPlugIns);
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    SXIndexer::Options indexOptions;
    indexOptions.database = lodrin::search::IndexDatabase::open(home.home() + "/index.sqlite");
    auto indexer = std::make_unique<SXIndexer>(indexOptions);
    auto extensionIndexer = std::make_unique<ExtensionIndexer>(*indexer);
    IndexSearchQuery query(indexer.get());
    setSidebarSearchQuery(&query);

    // The model is made in the same turn as the center, before its discovery answers.
    auto center = std::make_unique<PPCenter>();
    auto cache = std::make_unique<SidebarCache>();
    auto model = std::make_unique<SidebarViewModel>(*center, *cache);
    extensionIndexer->follow(*center);
    EXPECT_TRUE(shownRows(*model).filter("=").isEmpty()) << "no cache yet: nothing to show";
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->sidebarIsReady(); }, 30000));
    lodrin::dispatch::drainMainQueue();

    // The sections and rows the layout resource gives, for the panes discovery offered.
    const auto layout = sidebarlayout::read(appResourcePath("Sidebar", "plist"));
    ASSERT_TRUE(layout);
    ASSERT_EQ(model->sidebarList().size(), layout->size());
    QSet<QString> offered;
    for (const auto& pane : center->availablePanes().get())
        offered.insert(pane->identifier);
    ASSERT_GT(offered.size(), 10);
    QStringList everyRow;
    for (qsizetype s = 0; s < layout->size(); ++s) {
        const auto& section = model->sidebarList().at(s);
        QStringList rows;
        for (const auto& row : section->content()) {
            if (row->isAvailable()) rows.append(row->id);
        }
        everyRow += rows;
        if (section->catchAll) {
            for (qsizetype i = 1; i < rows.size(); ++i)
                EXPECT_LE(compareLabels(findSidebarItem(rows[i - 1], false, { section })->label(),
                              findSidebarItem(rows[i], false, { section })->label()),
                    0);
            continue;
        }
        QStringList expected;
        for (const QVariant& id : layout->at(s).value("ordered_content").toList()) {
            if (offered.contains(id.toString())) expected.append(id.toString());
        }
        rows.removeIf([](const QString& id) { return id.contains('*'); });
        EXPECT_EQ(rows, expected) << "section " << s;
    }
    for (const QString& id : offered)
        EXPECT_EQ(everyRow.count(id), 1) << id.toStdString() << " has one row";
    const auto appearance = findSidebarItem("com.kelvane.Appearance-Settings.extension", false, model->sidebarList());
    ASSERT_TRUE(appearance && appearance->bundle());
    EXPECT_EQ(appearance->label(), appearance->bundle()->iconLabel().get());

    // Two letters through the real index: the Displays pane with its Brightness row.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto found = std::make_shared<testsupport::Waiter<bool>>();
            indexer->search("He", [found](const QList<SXItem>& hits) {
                found->set(std::any_of(hits.cbegin(), hits.cend(),
                    [](const SXItem& hit) { return hit.id == kDisplays && hit.anchor == "Brightness"; }));
            });
            return found->wait(std::chrono::seconds(10)).value_or(false);
        },
        60000));
    model->setSearchString("He");
    const auto displaysSection = [&]() -> PPSiderbarSectionRef {
        for (const auto& section : model->filteredSidebarList()) {
            if (section->content().first()->id == kDisplays) return section;
        }
        return nullptr;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->searchStringIsEmpty() && displaysSection(); }, 30000));
    const auto section = displaysSection();
    EXPECT_EQ(section->highlightedText, "he");
    EXPECT_TRUE(std::any_of(section->content().cbegin(), section->content().cend(),
        [](const PPSiderbarItemRef& row) { return row->searchAnchor == "Brightness" && row->bundle(); }));

    // Back to the full sidebar; once start-up is complete (no pane is shown here, so it goes on without
    // one), its rows go to the cache file.
    model->setSearchString(QString());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->searchStringIsEmpty(); }, 30000));
    center->goOnWithoutAFirstPane();
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->startUpIsOver(); }, 30000));
    lodrin::dispatch::drainMainQueue();
    const QStringList first = shownRows(*model);
    model->updateCacheIfNeeded();
    model.reset();
    cache.reset();
    extensionIndexer.reset();
    center.reset();
    lodrin::dispatch::drainMainQueue();

    // A second start: the same rows before discovery has said anything. Rows the cache never keeps
    // (the follow-up and headphone panes, and the two panes it leaves out) wait for their panes.
    PPCenter::Options later;
    later.startDiscovery = false;
    center = std::make_unique<PPCenter>(later);
    cache = std::make_unique<SidebarCache>();
    model = std::make_unique<SidebarViewModel>(*center, *cache);
    QStringList expected = first;
    expected.removeIf([&](const QString& row) {
        return row.startsWith("com.kelvane.FollowUpSettings.FollowUpSettingsExtension")
            || row.startsWith("com.kelvane.HeadphoneSettings") || !cache->isEnabled(row.section('=', 0, 0));
    });
    EXPECT_EQ(shownRows(*model), expected);
    EXPECT_TRUE(model->startedFromCurrentCache());

    model.reset();
    cache.reset();
    center.reset();
    indexer.reset();
    uninstallSidebarSearchQuery(&query);
    lodrin::dispatch::drainMainQueue();
    lodrin::extensions::ExtensionQuery::setApplicationPlugInsFolder({});
    lodrin::system::setTrustedOwnerUidForTesting(std::nullopt);
}
