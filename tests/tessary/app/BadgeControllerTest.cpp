// The attention badges over the sidebar model and a real pane center: counts on rows, summed on the
// rows of container panes, legacy identifiers through the map, cleared counts, bad values, and the
// refresh notifications, a burst of which is one update with the newest value.
#include "SidebarFixture.h"

#include "tessary/app/dock/BadgeController.h"
#include "tessary/app/dock/MenuCache.h"
#include "tessary/sidebar/model/SidebarItemModel.h"

#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

using namespace sidebartest;
using namespace tessary;

namespace {

const QString kDomain = "com.kelvane.pravell";
const QString kGeneral = "com.kelvane.pravell.GeneralSettings";
const QString kPrivacy = "com.kelvane.settings.PrivacySecurity.extension";
// These three have no row in the test layout. Counts under kDateTime and kAbout are summed on the
// kGeneral row, and those under kSecurityImprovements on the kPrivacy row.
const QString kDateTime = "com.kelvane.Date-Time-Settings.extension";
const QString kAbout = "com.kelvane.Quenlor.AboutExtension";
const QString kSecurityImprovements = "com.kelvane.SecurityImprovements-Settings.extension";

// Each test writes counts to the preference domain, lets the controller read them, by update() or
// by a posted notification, and then checks the rows of the sidebar model and the logged messages.
// The controller is a member of this derived class, so it is destroyed before the base fixture
// that it reads from.
class BadgeControllerTest : public SidebarTest {
protected:
    BadgeControllerTest()
    {
        // com.a stands in both sections, so that a test can tell a badge on the first row from one
        // on every row of the pane.
        setLayout({ QVariantMap { { "ordered_content", QVariantList { "com.a", kGeneral, kPrivacy, "com.ext" } } },
            QVariantMap { { "ordered_content", QVariantList { "com.a", "com.b" } } } });
        makeModel();
        extensionMap.registerLegacyBundleID("com.old.a", "com.ext");
        extensionMap.registerLegacyBundleID("com.old.date", kDateTime);
    }

    // Made on first use, so a test can write preferences or set up spies before the controller
    // exists. The two functions look up the model and the center at each call.
    BadgeController& controller()
    {
        if (!badges) {
            badges
                = std::make_unique<BadgeController>(BadgeController::Sources { [this] { return model->sidebarList(); },
                    [this](const QString& id) { return center->containerBundleID(id); }, &extensionMap });
        }
        return *badges;
    }

    // An invalid QVariant removes the key; an empty map is still a value. A failed ASSERT here
    // leaves only this helper, and the test goes on.
    void setAttention(const QVariant& value)
    {
        lodrin::prefs::Domain domain(kDomain);
        if (value.isValid()) {
            ASSERT_TRUE(domain.setValue(BadgeController::attentionKey, value));
        } else {
            ASSERT_TRUE(domain.remove(BadgeController::attentionKey));
        }
    }

    // Writes the preference file as another process does (replaced whole, a new file).
    void writeAttentionElsewhere(const QVariantMap& counts)
    {
        // The file is written directly, past the Domain object, and holds this one key alone. Its
        // folder may not exist yet, hence mkpath.
        const QString path = lodrin::prefs::Domain(kDomain).filePath(lodrin::prefs::Layer::User);
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(lodrin::plist::writeFileAtomically(
            path, lodrin::plist::writeBinary(QVariantMap { { BadgeController::attentionKey, counts } })));
    }

    // The badge of every row with the identifier, in sidebar order.
    QList<std::optional<qint64>> badges_(const QString& id) const
    {
        QList<std::optional<qint64>> out;
        for (const auto& section : model->sidebarList()) {
            for (const auto& r : section->content()) {
                if (r->id == id) out.append(r->badgeCount);
            }
        }
        return out;
    }
    // nullopt stands both for a row without a badge and for no row at all, as value(0) of an empty
    // list is a default-constructed optional.
    std::optional<qint64> badge(const QString& id) const { return badges_(id).value(0); }

    // Counts the logged updates so far, so tests compare two readings. The bracket in the pattern
    // keeps out the "attentionBundleIDs is missing." message.
    int updates() const { return messages().filter(QRegularExpression("^attentionBundleIDs \\[")).size(); }

    std::unique_ptr<BadgeController> badges;
};

} // namespace

TEST_F(BadgeControllerTest, CountsGoToTheFirstRowOfAPaneTheRowsOfContainersAndTheExtensionsOfLegacyPanes)
{
    offer({ pane("com.a", "Alpha"), pane(kGeneral, "General") });
    SidebarItemModel items(*model);
    QSignalSpy changed(&items, &QAbstractItemModel::dataChanged);
    // General gets 13: 2 from kDateTime, 5 from kAbout and 6 from com.old.date, which maps to
    // kDateTime. Its own 1 is not added.
    setAttention(QVariantMap { { "com.a", 3 }, { kDateTime, 2 }, { kAbout, 5 }, { kGeneral, 1 }, { "com.old.date", 6 },
        { kSecurityImprovements, 8 }, { "com.old.a", 4 }, { "com.unknown", 9 } });
    controller().update();

    EXPECT_EQ(badges_("com.a"), (QList<std::optional<qint64>> { 3, std::nullopt })) << "the first row only";
    EXPECT_EQ(badge(kGeneral), 13) << "its pages' counts replace its own";
    EXPECT_EQ(badge(kPrivacy), 8);
    EXPECT_EQ(badge("com.ext"), 4) << "a legacy pane counts for the extension that replaced it";
    EXPECT_EQ(badge("com.b"), std::nullopt);
    // All eight entries are kept as read, com.unknown included, though no row shows its 9.
    EXPECT_EQ(controller().attentionBundleIDs().size(), 8);

    // The shown rows redraw with their count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changed.isEmpty(); }, 5000));
    // The inner index is the first section, the outer one its first row.
    const QModelIndex first = items.index(0, 0, items.index(0, 0));
    EXPECT_EQ(items.data(first, SidebarItemModel::IdentifierRole).toString(), "com.a");
    EXPECT_EQ(items.data(first, SidebarItemModel::BadgeCountRole).toLongLong(), 3);
}

TEST_F(BadgeControllerTest, CountsThatLeaveAreClearedAndAMissingOrMalformedValueChangesNothing)
{
    setAttention(QVariantMap { { "com.a", 3 }, { kAbout, 2 } });
    controller().update();
    ASSERT_EQ(badge("com.a"), 3);
    ASSERT_EQ(badge(kGeneral), 2);

    setAttention(QVariantMap());
    controller().update();
    // A count that leaves becomes 0, not nullopt: nullopt is the state of a row that never had a
    // count.
    EXPECT_EQ(badge("com.a"), 0);
    EXPECT_EQ(badge(kGeneral), 0);

    const int before = updates();
    // In turn: no key, no dictionary, and counts that are a string, a fraction and a bool.
    // QVariant would convert the last three to a number, so these cases need the stored type to be
    // looked at.
    const QList<QVariant> bad { QVariant(), QVariant("not a dictionary"), QVariantMap { { "com.a", "3" } },
        QVariantMap { { "com.a", 2.5 } }, QVariantMap { { "com.a", true } } };
    // Every turn first sets a good 7, so that a bad value that cleared or replaced the badge would
    // show.
    for (const QVariant& value : bad) {
        setAttention(QVariantMap { { "com.a", 7 } });
        controller().update();
        setAttention(value);
        controller().update();
        EXPECT_EQ(badge("com.a"), 7) << value.toString().toStdString();
    }
    // Nothing is subtracted here, so this also shows that the empty dictionary above did not count
    // as missing.
    EXPECT_EQ(messages().filter("attentionBundleIDs is missing.").size(), bad.size());
    // Five turns give five updates, one for each good value, even where 7 follows 7. Had the bad
    // values counted too, there would be ten.
    EXPECT_EQ(updates() - before, bad.size());
}

TEST_F(BadgeControllerTest, ABurstOfRefreshNotificationsIsOneUpdateWithTheNewestValue)
{
    // Called only to create the controller, so that its observer is registered before the one
    // below.
    controller();
    // Delivered after the controller's own observer: when it is here, the controller has seen the post.
    int seen = 0;
    // Posts from other processes on the bus are not counted, only those with this process's id.
    const qint64 self = ::getpid();
    const auto observation = lodrin::notify::DistributedCenter::shared().addObserver(
        QString::fromLatin1(MenuCache::refreshNotification), [&](const auto& n) { seen += n.senderPid == self; });
    const auto post = [&] {
        lodrin::notify::DistributedCenter::shared().post(QString::fromLatin1(MenuCache::refreshNotification));
    };

    writeAttentionElsewhere({ { "com.a", 2 } });
    post();
    post();
    // The file changes between the posts of one burst: an update that kept what the first post
    // found would show 2 instead of 5.
    writeAttentionElsewhere({ { "com.a", 5 }, { "com.b", 1 } });
    post();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen == 3; }, 10000));
    // The wait above does not use up the delay; it passes only through advance() below.
    EXPECT_EQ(badge("com.a"), std::nullopt) << "nothing before the refresh delay";
    const int before = updates();
    advance(BadgeController::refreshDelay);
    EXPECT_EQ(updates() - before, 1);
    EXPECT_EQ(badge("com.a"), 5) << "the file another process wrote last";
    EXPECT_EQ(badge("com.b"), 1);

    // The next notification refreshes again.
    writeAttentionElsewhere({ { "com.b", 4 } });
    post();
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen == 4; }, 10000));
    advance(BadgeController::refreshDelay);
    // The new file no longer names com.a, so its 5 is cleared to 0.
    EXPECT_EQ(badge("com.a"), 0);
    EXPECT_EQ(badge("com.b"), 4);
}
