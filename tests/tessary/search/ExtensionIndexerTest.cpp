// The extension indexer: the staged default root's panes filed and found again in both localizations,
// on computers with and without a battery; stamps that spare unchanged extensions and remove vanished
// ones; and the whole road from the pane center's discovery to a search hit.
#include "support/SearchFixtures.h"

#include "tessary/center/PPCenter.h"
#include "tessary/search/ExtensionIndexer.h"
#include "tessary/search/SXIndexer.h"

#include "ScopedEnv.h"
#include "TempDir.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/Trust.h"
#include "lodrin/extensions/ExtensionBundle.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/search/IndexDatabase.h"

#include <QFile>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace searchtest;
using namespace std::chrono_literals;
using lodrin::extensions::ExtensionQuery;
using lodrin::extensions::SettingsExtension;
using tessary::ExtensionIndexer;
using tessary::SXIndexer;
using tessary::SXItem;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kPlugIns = QStringLiteral("/System/Applications/Tessary.app/PlugIns");

class ExtensionIndexerTest : public ::testing::Test {
protected:
    ExtensionIndexerTest()
    {
        SXIndexer::Options options;
        options.database = lodrin::search::IndexDatabase::open(home.home() + "/index.sqlite");
        indexer = std::make_unique<SXIndexer>(options);
        extensions = std::make_unique<ExtensionIndexer>(*indexer);
    }
    ~ExtensionIndexerTest() override
    {
        extensions.reset();
        indexer.reset();
        ExtensionQuery::setApplicationPlugInsFolder({});
    }

    // The staged root's extensions, as discovery finds them.
    QList<SettingsExtension> stagedExtensions()
    {
        ExtensionQuery::setApplicationPlugInsFolder(kStagedRoot + kPlugIns);
        QList<SettingsExtension> found;
        for (const auto& identity :
            ExtensionQuery(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier)).run())
            found << SettingsExtension(identity);
        return found;
    }

    ExtensionIndexer::Report index(const QList<SettingsExtension>& list)
    {
        auto report = std::make_shared<Waiter<ExtensionIndexer::Report>>();
        extensions->indexExtensions(list, [report](const ExtensionIndexer::Report& r) { report->set(r); });
        const auto done = report->wait();
        EXPECT_TRUE(done) << "the indexer never reported";
        if (done && done->error) ADD_FAILURE() << done->error->description().toStdString();
        return done.value_or(ExtensionIndexer::Report {});
    }

    QList<SXItem> search(const QString& text)
    {
        auto result = std::make_shared<Waiter<QList<SXItem>>>();
        indexer->search(text, [result](const QList<SXItem>& items) { result->set(items); });
        return result->wait(10s).value_or(QList<SXItem>());
    }

    // Whether a search for the text finds the anchor of the pane.
    bool finds(const QString& text, const QString& pane, const QString& anchor)
    {
        for (const SXItem& hit : search(text)) {
            if (hit.id == pane && hit.anchor == anchor) return true;
        }
        return false;
    }

    testsupport::TempRoot home;
    std::unique_ptr<SXIndexer> indexer;
    std::unique_ptr<ExtensionIndexer> extensions;
};

// The titles of a search-terms file, by anchor, that a computer of this kind keeps.
QMultiMap<QString, QString> titles(const QString& file, bool battery)
{
    QMultiMap<QString, QString> out;
    const QVariantMap terms = lodrin::plist::readFile(file).value_or(QVariant()).toMap();
    for (auto it = terms.cbegin(); it != terms.cend(); ++it) {
        for (const QVariant& element : it.value().toMap().value("localizableStrings").toList()) {
            const QVariantMap e = element.toMap();
            if (e.value("portableOnly").toBool() && !battery) continue;
            if (e.value("desktopOnly").toBool() && battery) continue;
            out.insert(it.key(), e.value("title").toString());
        }
    }
    return out;
}

} // namespace

TEST_F(ExtensionIndexerTest, EveryAnchorOfTheStagedRootIsFoundInBothLocalizations)
{
    ScopedEnv staged("LODRIN_ROOT", kStagedRoot);
    const QList<SettingsExtension> all = stagedExtensions();
    ASSERT_GT(all.size(), 30);
    for (const bool battery : { false, true }) {
        SCOPED_TRACE(battery ? "battery" : "mains");
        FakeMachine machine(battery);
        // Every extension is filed again: the computer's kind is part of each stamp.
        const ExtensionIndexer::Report report = index(all);
        EXPECT_EQ(report.filed, all.size());
        EXPECT_EQ(report.failed, 0);
        int checked = 0;
        for (const SettingsExtension& extension : all) {
            SCOPED_TRACE(extension.id().toStdString());
            const auto terms = extension.attribute<QString>(SettingsExtension::Attribute::searchTermsFileName);
            ASSERT_TRUE(terms);
            for (const QString localization : { "en", "de" }) {
                const auto file = extension.bundle()->pathForResource(*terms, "searchTerms", localization);
                ASSERT_TRUE(file);
                const auto kept = titles(*file, battery);
                for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
                    EXPECT_TRUE(finds(it.value(), extension.id(), it.key())) << it.value().toStdString();
                    ++checked;
                }
                // What the other kind of computer keeps alone is not found on this one.
                const auto other = titles(*file, !battery);
                for (auto it = other.cbegin(); it != other.cend(); ++it) {
                    if (!kept.contains(it.key(), it.value())) {
                        EXPECT_FALSE(finds(it.value(), extension.id(), it.key())) << it.value().toStdString();
                    }
                }
            }
        }
        EXPECT_GT(checked, 100);
    }
}

TEST_F(ExtensionIndexerTest, UnchangedExtensionsAreLeftAloneAndVanishedOnesLoseTheirItems)
{
    FakeMachine desktop(false);
    const QString folder = home.mkdir("/Library/Morvex/Extensions");
    ExtensionFixture tide { "org.example.tide", { { "en", "Tides" } } };
    tide.terms["en"] = { { "Moon", { element({ "Lunar schedule", "moon" }) } } };
    ExtensionFixture wind { "org.example.wind", { { "en", "Winds" } } };
    wind.terms["en"] = { { "Gust", { element({ "Gust warnings", "storm" }) } } };
    const QString tidePath = writeExtension(folder, tide);
    const QString windPath = writeExtension(folder, wind);
    const QList<SettingsExtension> both { record(tidePath), record(windPath) };

    ExtensionIndexer::Report report = index(both);
    EXPECT_EQ(report.filed, 2);
    EXPECT_EQ(report.items, 4); // each pane's title item and its one entry
    EXPECT_TRUE(finds("lunar", "org.example.tide", "Moon"));
    EXPECT_TRUE(finds("tid", "org.example.tide", "title"));

    // Nothing changed: nothing is read or written. The records are new, as at the next launch.
    report = index({ record(tidePath), record(windPath) });
    EXPECT_EQ(report.unchanged, 2);
    EXPECT_EQ(report.filed, 0);
    EXPECT_EQ(report.items, 0);

    // A changed search-terms file: that extension alone is filed again.
    tide.terms["en"] = { { "Moon", { element({ "Moon phases", "moon" }) } } };
    writeExtension(folder, tide);
    report = index({ record(tidePath), record(windPath) });
    EXPECT_EQ(report.filed, 1);
    EXPECT_EQ(report.unchanged, 1);
    EXPECT_TRUE(finds("phases", "org.example.tide", "Moon"));
    EXPECT_FALSE(finds("lunar", "org.example.tide", "Moon"));

    // A bundle that is gone loses its items and its stamp.
    report = index({ record(windPath) });
    EXPECT_EQ(report.removed, 1);
    EXPECT_EQ(report.unchanged, 1);
    EXPECT_TRUE(search("phases").isEmpty());
    EXPECT_TRUE(search("tid").isEmpty());
    EXPECT_TRUE(finds("gust", "org.example.wind", "Gust"));

    // Other languages: filed again.
    const QLocale before;
    QLocale::setDefault(QLocale("de_DE"));
    report = index({ record(windPath) });
    QLocale::setDefault(before);
    EXPECT_EQ(report.filed, 1);
    EXPECT_EQ(report.removed, 0);
}

TEST_F(ExtensionIndexerTest, OnlyExtensionsThatDiscoveryAdmitsAreFiled)
{
    // One extension in the system's folder, one outside it (refused unless the build allows
    // development): only the first one's items reach the index.
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    const mode_t mask = ::umask(022);
    FakeMachine desktop(false);
    ExtensionFixture system { "org.example.system", { { "en", "System Pane" } } };
    system.terms["en"] = { { "Main", { element({ "Harbour lights", "harbour" }) } } };
    ExtensionFixture outside { "org.example.outside", { { "en", "Outside Pane" } } };
    outside.terms["en"] = { { "Main", { element({ "Harbour cranes", "harbour" }) } } };
    writeExtension(home.mkdir("/System/Library/Morvex/Extensions"), system);
    writeExtension(home.mkdir("/Library/Morvex/Extensions"), outside);
    for (const QString& folder : { home.root(), home.root() + "/System", home.root() + "/System/Library" })
        ::chmod(QFile::encodeName(folder).constData(), 0755);

    tessary::PPCenter::Options options;
    options.allowDevelopment = false;
    auto center = std::make_unique<tessary::PPCenter>(options);
    extensions->follow(*center);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->admittedExtensions().get().has_value(); }, 30000));
    const auto records = center->admittedExtensions().get();
    QStringList admitted;
    for (const SettingsExtension& extension : *records)
        admitted << extension.id();
    EXPECT_EQ(admitted, QStringList { "org.example.system" });
    ASSERT_TRUE(QTest::qWaitFor([&] { return finds("harb", "org.example.system", "Main"); }, 30000));
    EXPECT_EQ(search("harb").size(), 1);

    extensions.reset();
    center.reset();
    lodrin::dispatch::drainMainQueue();
    ::umask(mask);
    lodrin::system::setTrustedOwnerUidForTesting(std::nullopt);
}

TEST_F(ExtensionIndexerTest, FilingHeldThroughTheStartUpFilesWhatDiscoveryAdmittedOnceReleased)
{
    ScopedEnv staged("LODRIN_ROOT", kStagedRoot);
    ExtensionQuery::setApplicationPlugInsFolder(kStagedRoot + kPlugIns);
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    // Held before the process's filing exists, as the application holds it.
    ExtensionIndexer::holdShared();
    ExtensionIndexer::makeShared(extensions.get());
    // The application runs a search being shown again when the filing changed the index.
    int filings = 0;
    ExtensionIndexer::whenSharedFiled([&filings] { ++filings; });
    auto center = std::make_unique<tessary::PPCenter>();
    extensions->follow(*center);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->admittedExtensions().get().has_value(); }, 30000));
    lodrin::dispatch::drainMainQueue();
    // Nothing was filed while held: a run of no extensions after it has nothing to remove.
    EXPECT_EQ(index({}).removed, 0);
    EXPECT_EQ(filings, 0);

    ExtensionIndexer::releaseShared();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return finds("He", "com.kelvane.Displays-Settings.extension", "Brightness"); }, 30000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return filings == 1; }, 30000)) << filings;
    ExtensionIndexer::whenSharedFiled({});
    ExtensionIndexer::makeShared(nullptr);
    extensions.reset();
    center.reset();
    lodrin::dispatch::drainMainQueue();
    lodrin::system::setTrustedOwnerUidForTesting(std::nullopt);
}

TEST_F(ExtensionIndexerTest, APaneAnchorIsFoundByTwoLettersOfItsLocalizedTitleAfterDiscovery)
{
    // The real chain: the pane center discovers the staged root, the indexer files what it admits,
    // and the sidebar's query finds the Displays pane's "Brightness" row by "He" (German "Helligkeit").
    ScopedEnv staged("LODRIN_ROOT", kStagedRoot);
    ExtensionQuery::setApplicationPlugInsFolder(kStagedRoot + kPlugIns);
    lodrin::system::setTrustedOwnerUidForTesting(::getuid());
    auto center = std::make_unique<tessary::PPCenter>();
    extensions->follow(*center);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->admittedExtensions().get().has_value(); }, 30000));
    EXPECT_GT(center->admittedExtensions().get()->size(), 30);
    const QString displays = "com.kelvane.Displays-Settings.extension";
    ASSERT_TRUE(QTest::qWaitFor([&] { return finds("He", displays, "Brightness"); }, 30000));
    const QList<SXItem> hits = search("he");
    const auto hit = std::find_if(
        hits.cbegin(), hits.cend(), [&](const SXItem& i) { return i.id == displays && i.anchor == "Brightness"; });
    ASSERT_NE(hit, hits.cend());
    EXPECT_TRUE(hit->title == "Brightness" || hit->title == "Helligkeit") << hit->title.toStdString();
    extensions.reset();
    center.reset();
    lodrin::dispatch::drainMainQueue();
    lodrin::system::setTrustedOwnerUidForTesting(std::nullopt);
}
