// The settings extensions of the staged default system root, taken the way the application takes them:
// found by the real discovery, trusted by the trust check, their attributes read by the application's
// readers, their search-terms files parsed in both localizations, their questions answered by real
// extension processes, and every pane hosted offscreen with its settings kept across hostings.
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/Protocol.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/extensions/SettingsService.h"
#include "lodrin/security/Trust.h"
#include "lodrin/ui/Icons.h"
#include "tessary/panes/ExtensionAttributes.h"
#include "tessary/panes/ExtensionMap.h"
#include "tessary/panes/RepresentationPredicate.h"
#include "tessary/panes/SettingsRepresentation.h"

#include "RecordingHostDelegate.h"
#include "ScopedEnv.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

using namespace lodrin;
using namespace lodrin::extensions;
using namespace std::chrono_literals;

namespace {

// The build supplies the path of the staged tree as a macro. The two folders below are written as
// paths inside a system root, with a leading slash, so they serve twice: as expected values for a
// bundle's lodrinPath(), and appended to a root to get the real location on disk.
const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kPlugIns = QStringLiteral("/System/Applications/Tessary.app/PlugIns");
const QString kExtensions = QStringLiteral("/System/Library/Morvex/Extensions");
// Upper bound in milliseconds for the waits on extension processes. It is longer than the 10000 ms
// request timeout in processOptions(), so a request that times out still has time to report its
// own error before the surrounding wait gives up.
constexpr int kWait = 15000;

// Converts for gtest, which prints a std::string readably in failure messages and traces.
std::string str(const QString& s)
{
    return s.toStdString();
}

// The staged root as the system root, a fresh home, and the application bundle's PlugIns folder.
class StagedRoot {
public:
    // Members are initialised in the order of their declaration, so m_homeDir exists before m_home
    // takes its path. Moving the directory below the environment members would read the path of an
    // object that is not built yet.
    StagedRoot()
        : m_root("LODRIN_ROOT", kStagedRoot)
        , m_home("LODRIN_HOME", m_homeDir.path())
    {
        // Preferences are cached for the whole process, so the cache is dropped once both
        // variables are set. Otherwise a domain read by an earlier test could answer with values
        // from that test's home.
        prefs::Domain::clearCache();
        // The General pane lies in the application bundle and not in the system's extension
        // folder, so discovery needs this folder to find it. It gets the real path on disk, the
        // staged root plus the path inside it.
        ExtensionQuery::setApplicationPlugInsFolder(kStagedRoot + kPlugIns);
    }
    ~StagedRoot()
    {
        // The folder is process-wide state, so it is emptied again for tests that build their own
        // root. This body runs before the members are destroyed, which means the cache is cleared
        // while the two environment objects are still alive.
        ExtensionQuery::setApplicationPlugInsFolder({});
        prefs::Domain::clearCache();
    }
    QString home() const { return m_homeDir.path(); }

private:
    QTemporaryDir m_homeDir;
    ScopedEnv m_root;
    ScopedEnv m_home;
};

// The panes the system ships and where each lives. The General pane is the application's own plug-in.
const std::map<QString, QString> kPanes = {
    { "com.kelvane.Appearance-Settings.extension", kExtensions + "/Appearance.extension" },
    { "com.kelvane.pravell.GeneralSettings", kPlugIns + "/GeneralSettings.extension" },
    { "com.kelvane.Transfer-Reset-Settings.extension", kExtensions + "/TransferReset.extension" },
    { "com.kelvane.Date-Time-Settings.extension", kExtensions + "/DateTime.extension" },
    { "com.kelvane.Quenlor.AboutExtension", kExtensions + "/About.extension" },
    { "com.kelvane.Startup-Disk-Settings.extension", kExtensions + "/StartupDisk.extension" },
    { "com.kelvane.Software-Update-Settings.extension", kExtensions + "/SoftwareUpdate.extension" },
    { "com.kelvane.Localization-Settings.extension", kExtensions + "/Localization.extension" },
    { "com.kelvane.LoginItems-Settings.extension", kExtensions + "/LoginItems.extension" },
    { "com.kelvane.Coverage-Settings.extension", kExtensions + "/Coverage.extension" },
    { "com.kelvane.Sharing-Settings.extension", kExtensions + "/Sharing.extension" },
    { "com.kelvane.Zephrin-Relvane-Settings.extension", kExtensions + "/ZephrinRelvane.extension" },
    { "com.kelvane.settings.Storage", kExtensions + "/Storage.extension" },
    { "com.kelvane.Chronvale-Settings.extension", kExtensions + "/Chronvale.extension" },
    { "com.kelvane.Profiles-Settings.extension", kExtensions + "/Profiles.extension" },
    { "com.kelvane.settings.PrivacySecurity.extension", kExtensions + "/PrivacySecurity.extension" },
    { "com.kelvane.SecurityImprovements-Settings.extension", kExtensions + "/SecurityImprovements.extension" },
    { "com.kelvane.Home.PrivacySettingsExtension", kExtensions + "/HomePrivacy.extension" },
    { "com.kelvane.Passwords-Settings.extension", kExtensions + "/Passwords.extension" },
    { "com.kelvane.pravell.KelvaneIDSettings", kExtensions + "/KelvaneIDSettings.extension" },
    { "com.kelvane.Family-Settings.extension", kExtensions + "/Family.extension" },
    { "com.kelvane.FollowUpSettings.FollowUpSettingsExtension", kExtensions + "/FollowUpSettings.extension" },
    { "com.kelvane.Network-Settings.extension", kExtensions + "/Network.extension" },
    { "com.kelvane.Wallpaper-Settings.extension", kExtensions + "/Wallpaper.extension" },
    { "com.kelvane.Battery-Settings.extension", kExtensions + "/Battery.extension" },
    { "com.kelvane.Users-Groups-Settings.extension", kExtensions + "/UsersGroups.extension" },
    { "com.kelvane.Displays-Settings.extension", kExtensions + "/Displays.extension" },
    { "com.kelvane.Desktop-Settings.extension", kExtensions + "/Desktop.extension" },
    { "com.kelvane.Accessibility-Settings.extension", kExtensions + "/Accessibility.extension" },
    { "com.kelvane.ScreenSaver-Settings.extension", kExtensions + "/ScreenSaver.extension" },
    { "com.kelvane.BluetoothSettings", kExtensions + "/Bluetooth.extension" },
    { "com.kelvane.HeadphoneSettings", kExtensions + "/Headphones.extension" },
    { "com.kelvane.Dactrin-Settings.extension", kExtensions + "/Dactrin.extension" },
    { "com.kelvane.Classroom-Settings.extension", kExtensions + "/Classroom.extension" },
    { "com.kelvane.CD-DVD-Settings.extension", kExtensions + "/CDDVD.extension" },
};

// Legacy panes of the staged root, which other tables may name as well.
const QSet<QString> kLegacyPanes
    = { "com.kelvane.Brevanto", "com.kelvane.preference.network", "org.example.QuietHours" };

// Wraps each identity the query returns, in the query's order, without filtering or removing
// duplicates. The discovery test depends on that to notice a pane found twice. The settings
// objects are built anew on each call, so a test that needs one pane later copies it out of the
// list.
QList<SettingsExtension> discover()
{
    QList<SettingsExtension> found;
    for (const ExtensionIdentity& identity :
        ExtensionQuery(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier)).run())
        found << SettingsExtension(identity);
    return found;
}

// One pane hosted in an offscreen host view.
struct HostedPane {
    // The manager is borrowed as a raw pointer and has to outlive this object, so the tests
    // declare it before the pane. The view is constructed from the controller, which is why
    // controller is declared above view.
    explicit HostedPane(ExtensionProcessManager* manager)
        : controller(std::make_shared<SettingsExtensionHostViewController>(manager))
        , view(controller)
    {
        // The view is given a size and shown before anything is hosted, so that host() can wait
        // for it to display a page.
        view.resize(640, 720);
        view.show();
    }
    // Hosts and waits until the view shows a page; false when it does not.
    bool host(const SettingsExtension& extension, const InitializationParameters& parameters = {})
    {
        controller->beginHosting(extension, delegate, parameters, {});
        // The wait spins the event loop and ends on either outcome: a failed hosting, or a hosted
        // one whose page the view already displays. Stopping on Failed spares the full 15 seconds
        // when a pane cannot load. The state check after the wait then turns that early end into
        // false, as a timeout does by itself.
        return QTest::qWaitFor(
                   [&] {
                       return controller->state() == SettingsExtensionHostViewController::State::Failed
                           || (controller->state() == SettingsExtensionHostViewController::State::Hosted
                               && view.display() == SettingsExtensionHostView::Display::Page);
                   },
                   kWait)
            && controller->state() == SettingsExtensionHostViewController::State::Hosted;
    }
    // Text for the assertion messages. It is empty when the controller holds no error, so a blank
    // message points to a wait that ran out and not to a reported failure.
    QString failure() const { return controller->error() ? controller->error()->description() : QString(); }

    // Built by a lambda called in place, so sceneAnswer is set before the delegate is handed to a
    // controller. The same delegate is passed to each hosting of this pane, and what it records is
    // read from its messages afterwards.
    std::shared_ptr<fixtures::RecordingHostDelegate> delegate = [] {
        auto delegate = std::make_shared<fixtures::RecordingHostDelegate>();
        delegate->sceneAnswer = false;
        return delegate;
    }();
    std::shared_ptr<SettingsExtensionHostViewController> controller;
    SettingsExtensionHostView view;
};

ProcessOptions processOptions()
{
    // A request gets 10 seconds, less than kWait, so a slow extension shows up as an error in the
    // answer and not as a bare timeout of the test. The first backoff is kept at 10 ms so that it
    // takes next to nothing from that time.
    ProcessOptions options;
    options.requestTimeout = 10000ms;
    options.initialBackoff = 10ms;
    return options;
}

// Every row with an anchor on every page the pane can show from its root and its scenes.
QSet<QString> collectAnchors(HostedPane& hosted, const SettingsExtension& extension)
{
    // Walks the pane's link rows breadth first, starting once from the root page and once from
    // each declared scene. With root linking to A and A linking to B, the pages are hosted in the
    // order root, A, B, and the anchors of their rows gather in one set.
    QSet<QString> anchors;
    QStringList roots { QStringLiteral("root") };
    // A pane without scenes yields an empty map here, which leaves the root page as the single
    // starting point.
    for (const QString& scene :
        extension.attribute<SceneDescriptions>(tessary::attributeKeys::scenes).value_or(SceneDescriptions()).keys())
        roots << scene;
    // Shared by the walks from all the starting points, so a page that two of them reach is hosted
    // once. It also ends the walk when pages link back to one another.
    QSet<QString> seen;
    QStringList toVisit;
    for (const QString& root : roots) {
        InitializationParameters parameters;
        // A scene is selected by its role. The root page is hosted with no role set, which is the
        // default way to open a pane.
        if (root != QLatin1String("root")) parameters.role = root;
        // If a starting point cannot be hosted, the walk stops with the anchors found so far. The
        // caller then reports the missing ones as anchors that no row carries, so a hosting
        // failure surfaces there.
        if (!hosted.host(extension, parameters)) return anchors;
        toVisit << root;
        while (!toVisit.isEmpty()) {
            const QString page = toVisit.takeFirst();
            // A page can be queued several times before its first visit, because links are added
            // without a check. Duplicates are dropped here, when they are taken from the queue.
            if (seen.contains(page)) continue;
            seen << page;
            InitializationParameters at = parameters;
            // The path has at most two elements, however deep the page was found: the starting
            // page alone, or the starting page followed by the target. A page B reached through A
            // is therefore addressed as root, B and not as root, A, B. The role from parameters is
            // kept, so pages below a scene are opened within that scene.
            at.navigationPath
                = SettingsNavigationPath(page == root ? QStringList { root } : QStringList { root, page });
            // A linked page that cannot be hosted is passed over and the walk goes on. It is
            // already in seen, so it is not tried again, and its anchors are simply absent from
            // the result.
            if (!hosted.host(extension, at) || !hosted.controller->currentPage()) continue;
            for (const SettingsGroup& group : hosted.controller->currentPage()->groups) {
                for (const SettingsRow& row : group.rows) {
                    // Anchors are optional, and rows without one add nothing. Link rows are
                    // followed whether or not they carry an anchor themselves.
                    if (row.anchor) anchors << *row.anchor;
                    if (row.kind == SettingsRow::Kind::Link) toVisit << row.destination;
                }
            }
        }
    }
    return anchors;
}

// An icon type the application draws with an icon of the theme's own, not with the stand-in of
// settings.
void expectKnownIconType(const QString& type)
{
    // The desktop's icon themes, which the offscreen platform does not look for.
    const QString themes = QStringLiteral("/usr/share/icons");
    // The search paths are global to the process, so the folder is appended only if it is not
    // there yet. This has to happen before the icon theme is set up and an icon is looked up,
    // because this function is called many times and from several tests.
    if (!QIcon::themeSearchPaths().contains(themes)) QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << themes);
    lodrin::ui::setUpIconTheme();
    // The second argument is left empty, so this call supplies no other name for the lookup to
    // use. A null icon then means that the type leads to no icon in the theme.
    EXPECT_FALSE(lodrin::ui::themeIcon(lodrin::ui::themeIconNameForContentType(type, {})).isNull())
        << "an icon type the application has no icon for: " << str(type);
}

// Whether each sidebar layout of the application gives the pane a section of its own, the one place
// where the sidebar asks a pane for rows of its own.
bool hasSectionOfItsOwnInEveryLayout(const QString& identifier)
{
    // The pane must have its own section in both layouts, so the first layout that lacks one, or
    // cannot be read, settles the answer as false.
    for (const QString& layout : { QStringLiteral("Sidebar"), QStringLiteral("Sidebar124") }) {
        const auto sections = plist::readFile(
            kStagedRoot + QStringLiteral("/System/Applications/Tessary.app/Resources/") + layout + ".plist");
        if (!sections) return false;
        const QVariantList list = sections->toList();
        // The ordered and the sortable rows are joined and must equal a list of exactly this
        // identifier. Ordered [X] with nothing sortable matches X, while ordered [X] with sortable
        // [Y] does not, since the section is then shared. A catch-all section does not count even
        // if X is its one row.
        const bool found = std::any_of(list.cbegin(), list.cend(), [&](const QVariant& section) {
            const QVariantMap map = section.toMap();
            const QVariantList rows = map.value("ordered_content").toList() + map.value("sortable_content").toList();
            return !map.value("catch_all").toBool() && rows == QVariantList { identifier };
        });
        if (!found) return false;
    }
    return true;
}

} // namespace

TEST(StagedRootExtensions, DiscoveryFindsEveryPaneWhereItBelongsAndTrustsIt)
{
    StagedRoot env;
    const QList<SettingsExtension> found = discover();
    QSet<QString> ids;
    for (const SettingsExtension& extension : found) {
        SCOPED_TRACE(str(extension.id()));
        // The identifier is looked up before it is inserted, so a second bundle with the same
        // identifier is reported here. The set alone would hide it.
        EXPECT_FALSE(ids.contains(extension.id())) << "found twice";
        ids << extension.id();
        // Fatal, as the following lines dereference the bundle. The same holds for the lookup in
        // kPanes below, whose iterator is used right after it is checked.
        ASSERT_TRUE(extension.bundle());
        const auto expected = kPanes.find(extension.id());
        ASSERT_NE(expected, kPanes.end()) << "a pane nobody asked for";
        // Compares the location inside the system root, such as the extensions folder followed by
        // /Battery.extension, so the result does not depend on where the staged tree lies. The
        // trust check below takes the real path on disk instead.
        EXPECT_EQ(extension.bundle()->lodrinPath().value_or(QString()), expected->second);
        const security::TrustResult trust = security::isTrustedBundle(extension.bundle()->path());
        EXPECT_TRUE(trust.trusted) << str(trust.reason);
        ASSERT_TRUE(extension.iconPath()) << "an icon of its own";
        // The icon draws as a coloured tile (a colour the renderer cannot read comes out black).
        const QColor tile = QIcon(*extension.iconPath()).pixmap(64, 64).toImage().pixelColor(8, 32);
        // The sample is taken 8 pixels from the left edge and halfway down a 64 by 64 rendering.
        // Alpha above 200 of 255 shows that the tile covers that point. Black has a saturation of
        // 0, so the 0.3 demanded next rejects a colour that was not understood.
        EXPECT_GT(tile.alpha(), 200) << str(*extension.iconPath());
        EXPECT_GT(tile.hslSaturationF(), 0.3) << str(tile.name());
        EXPECT_TRUE(extension.bundle()->executablePath());
        // Both localizations name the pane, and differently where the languages differ; the icon of
        // each shows the first letter of its name.
        EXPECT_EQ(extension.bundle()->localizations(), (QStringList { "de", "en" }));
        for (const QString& language : { QStringLiteral("en"), QStringLiteral("de") }) {
            const auto info = extension.bundle()->localizedInfoDictionary(language);
            ASSERT_TRUE(info);
            const QString name = info->value(manifest::DisplayName).toString();
            EXPECT_FALSE(name.isEmpty());
            // The default locale is switched before iconPath() is asked again, because the icon
            // file is expected to follow the language. The path taken before the loop would belong
            // to whichever locale was in force then.
            QLocale::setDefault(QLocale(language));
            QFile icon(extension.iconPath().value_or(QString()));
            ASSERT_TRUE(icon.open(QIODevice::ReadOnly)) << str(language);
            // The icon is read as SVG source and searched for its letter as text. A pane named
            // Battery must have an icon that contains >B</text>, and a German name with another
            // initial needs a different letter in the German icon.
            EXPECT_TRUE(icon.readAll().contains(">" + name.left(1).toUpper().toUtf8() + "</text>"))
                << str(language) << ": " << str(name) << " beside " << str(icon.fileName());
        }
        // The default locale belongs to the whole process, so it is set back before the next pane
        // is examined.
        QLocale::setDefault(QLocale::system());
    }
    // Each identifier in the set was found in kPanes above, so equal sizes mean that the two hold
    // the same panes. A pane missing from the staged root shows up here and nowhere else in this
    // test.
    EXPECT_EQ(ids.size(), int(kPanes.size()));
}

TEST(StagedRootExtensions, EveryPathOfTheApplicationMeetsARealPane)
{
    StagedRoot env;
    // Starts from the legacy panes, since the tables checked below may name those beside the
    // extensions. Discovery does not return them, so they have to be added by hand.
    QSet<QString> panes = kLegacyPanes;
    QMap<QString, QVariantMap> attributes;
    for (const SettingsExtension& extension : discover()) {
        panes << extension.id();
        attributes.insert(extension.id(), extension.settingsAttributes());
    }
    const QString resources = kStagedRoot + "/System/Applications/Tessary.app/Resources/";

    // Every pane of both sidebar layouts: an extension, or a scene that its extension declares.
    const auto isPane = [&](const QString& id) {
        // An identifier may name a scene after a colon. In some.pane:Scene the part before the
        // first colon picks the extension and everything after it must be a key of that
        // extension's scenes. An unknown extension yields an empty map, so its scenes are rejected
        // without a special case.
        const QString extension = id.section(QLatin1Char(':'), 0, 0);
        if (!id.contains(QLatin1Char(':'))) return panes.contains(id);
        return attributes.value(extension)
            .value(QStringLiteral("scenes"))
            .toMap()
            .contains(id.section(QLatin1Char(':'), 1));
    };
    for (const char* layout : { "Sidebar.plist", "Sidebar124.plist" }) {
        const auto sections = plist::readFile(resources + layout);
        ASSERT_TRUE(sections);
        for (const QVariant& section : sections->toList()) {
            // Both kinds of rows are checked. A section that lacks one of the keys gives an empty
            // list, which contributes nothing.
            for (const QString& key : { QStringLiteral("ordered_content"), QStringLiteral("sortable_content") }) {
                for (const QVariant& id : section.toMap().value(key).toList())
                    EXPECT_TRUE(isPane(id.toString())) << layout << ": " << str(id.toString());
            }
        }
    }

    // The panes embedded in General and in Privacy & Security exist and their container hosts them.
    const std::map<QString, QStringList> embedded = {
        { "com.kelvane.pravell.GeneralSettings",
            { "com.kelvane.Transfer-Reset-Settings.extension", "com.kelvane.Date-Time-Settings.extension",
                "com.kelvane.Quenlor.AboutExtension", "com.kelvane.Startup-Disk-Settings.extension",
                "com.kelvane.Software-Update-Settings.extension", "com.kelvane.Localization-Settings.extension",
                "com.kelvane.LoginItems-Settings.extension", "com.kelvane.Coverage-Settings.extension",
                "com.kelvane.Sharing-Settings.extension", "com.kelvane.Zephrin-Relvane-Settings.extension",
                "com.kelvane.settings.Storage", "com.kelvane.Chronvale-Settings.extension",
                "com.kelvane.Profiles-Settings.extension", "com.kelvane.Passwords-Settings.extension" } },
        { "com.kelvane.settings.PrivacySecurity.extension",
            { "com.kelvane.SecurityImprovements-Settings.extension", "com.kelvane.Home.PrivacySettingsExtension" } },
    };
    for (const auto& [container, list] : embedded) {
        // A container that declares no hosted bundles gives an empty list, and each pane expected
        // in it is then reported. The check runs one way: a pane hosted in addition to those
        // listed above is not an error.
        const QStringList hosted
            = tessary::attributeValue<QStringList>(attributes.value(container), tessary::attributeKeys::hostedBundles)
                  .value_or(QStringList());
        for (const QString& id : list) {
            EXPECT_TRUE(panes.contains(id)) << str(id);
            EXPECT_TRUE(hosted.contains(id)) << str(container) << " does not host " << str(id);
        }
    }

    // The legacy identifiers that the application redirects are declared by the panes they lead to, and
    // every pane that the file-kind table names exists (directly or through those declarations).
    QMap<QString, QString> legacy;
    // Turns the declarations round, from legacy identifier to the pane that declares it. Inserting
    // replaces an earlier entry, so if two panes declared the same identifier, the one whose own
    // identifier sorts last would remain.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        for (const QString& id : tessary::legacyIdentifiers(*it, tessary::attributeKeys::legacyBundleIdentifier))
            legacy.insert(id, it.key());
    }
    EXPECT_EQ(legacy.value("com.kelvane.preference.desktopscreeneffect"), "com.kelvane.Wallpaper-Settings.extension");
    EXPECT_EQ(legacy.value("com.kelvane.preference.network"), "com.kelvane.Network-Settings.extension");
    EXPECT_EQ(legacy.value("com.kelvane.preferences.configurationprofiles"), "com.kelvane.Profiles-Settings.extension");
    // The table is a property list despite its file name, so it goes through the same reader as
    // the sidebar layouts.
    const auto fileKinds = plist::readFile(resources + "ExtensionDict.xml");
    ASSERT_TRUE(fileKinds);
    for (const QVariant& kind : fileKinds->toMap()) {
        const QString id = kind.toMap().value("bundleid").toString();
        if (id != QLatin1String("com.kelvane.preference")) { // the legacy panes' own kind
            EXPECT_TRUE(panes.contains(id) || legacy.contains(id)) << str(id);
        }
    }
}

// A legacy pane bundle that a shipped pane replaces leads to that pane by its file name, wherever it
// lies: the names the panes declare are the bundles' file names, as the lookup compares them.
TEST(StagedRootExtensions, LegacyPaneBundlesLeadToThePanesThatReplaceThem)
{
    StagedRoot env;
    tessary::ExtensionMap map(std::nullopt);
    for (const SettingsExtension& extension : discover()) {
        for (const QString& name : tessary::legacyIdentifiers(
                 extension.settingsAttributes(), tessary::attributeKeys::legacyPrefPaneBundleName)) {
            // The suffix is part of the declared name, as the lookup compares whole file names. A
            // declaration of Network without .prefPane would not match the bundle
            // Network.prefPane.
            EXPECT_TRUE(name.endsWith(".prefPane")) << str(extension.id()) << " declares " << str(name);
            // Fills the map from the shipped panes' own attributes, so the cases below test the
            // declarations together with the lookup.
            map.registerLegacyBundleName(name, extension.id());
        }
    }
    const QString network = kStagedRoot + "/System/Library/PreferencePanes/Network.prefPane";
    // Makes sure that the first case concerns a bundle that is really in the staged root.
    ASSERT_TRUE(QFileInfo(network).isDir());
    // The first three lead to a pane: a system bundle, one in the user's home and one written with
    // a trailing slash. The home is a new, empty folder, so the Profiles bundle does not exist
    // there, which shows that the name decides and not the disk. The last two lead nowhere: a
    // legacy pane that no extension replaces, and the Network name without its suffix.
    const struct {
        QString path;
        std::optional<QString> pane;
    } cases[] = {
        { network, "com.kelvane.Network-Settings.extension" },
        { env.home() + "/Library/PreferencePanes/Profiles.prefPane", "com.kelvane.Profiles-Settings.extension" },
        { kStagedRoot + "/Library/PreferencePanes/DesktopEffects.prefPane/",
            "com.kelvane.Wallpaper-Settings.extension" },
        { kStagedRoot + "/System/Library/PreferencePanes/Brevanto.prefPane", std::nullopt },
        { kStagedRoot + "/System/Library/PreferencePanes/Network", std::nullopt },
    };
    // Both sides fall back to the word none, so two absent results compare equal and a failure
    // prints readable text in place of an optional.
    for (const auto& c : cases)
        EXPECT_EQ(str(map.extensionIDForLegacyBundleAt(c.path).value_or("none")), str(c.pane.value_or("none")))
            << str(c.path);
}

TEST(StagedRootExtensions, EveryDeclaredAttributeParsesAndEveryAttributeIsUsed)
{
    namespace keys = tessary::attributeKeys;
    using Attribute = SettingsExtension::Attribute;
    StagedRoot env;
    // Attributes that are read by their key, as opposed to the typed ones below that
    // SettingsExtension knows as enumerators. After the loop each name here must have been
    // declared by some pane, so an attribute that is no longer shipped has to be removed from this
    // list or declared again.
    const QStringList byName { keys::legacyBundleIdentifier, keys::legacyPrefPaneBundleName, keys::urlAlias,
        keys::scenes, keys::hostedBundles, keys::requiresKelvaneIDSignIn, keys::kelvaneIDSignInTitle,
        keys::kelvaneIDSignInSubtitle, keys::appTerminationWhenModalBehavior, keys::altName, keys::altIconType,
        keys::representations };
    const QList<Attribute> typed { Attribute::hasPersonalities, Attribute::providesAvailabilityCheck,
        Attribute::providesSidebarItems, Attribute::urlSchemes, Attribute::allowsXKelvanePravellURLScheme,
        Attribute::searchTermsFileName };
    // Collects the keys met in all the panes. It is compared with both lists at the end, which
    // turns this from a check of the declarations into a check that the root exercises the
    // attributes as well.
    QSet<QString> used;

    for (const SettingsExtension& extension : discover()) {
        SCOPED_TRACE(str(extension.id()));
        const QVariantMap attributes = extension.settingsAttributes();
        const auto bundle = extension.bundle();
        // A key whose text is localized in the pane's default table, in both languages.
        const auto expectLocalized = [&](const QString& key) {
            // A lookup without an entry is taken to give back the key itself, so text equal to the
            // key means that the translation is missing. Both languages are asked for explicitly,
            // which makes the result independent of the current locale.
            for (const QString& language : { QStringLiteral("en"), QStringLiteral("de") }) {
                EXPECT_NE(bundle->localizedString(key, {}, {}, language), key) << str(key) << " in " << str(language);
            }
        };
        for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
            SCOPED_TRACE(str(it.key()));
            // Recorded before the value is checked, so an attribute that fails to parse is not
            // reported a second time as undeclared.
            used << it.key();
            const QString& key = it.key();
            if (key == keys::legacyBundleIdentifier || key == keys::legacyPrefPaneBundleName) {
                EXPECT_FALSE(tessary::legacyIdentifiers(attributes, key).isEmpty());
            } else if (key == keys::urlAlias || key == keys::hostedBundles) {
                EXPECT_FALSE(tessary::attributeValue<QStringList>(attributes, key).value_or(QStringList()).isEmpty());
            } else if (key == keys::scenes) {
                const auto scenes = tessary::attributeValue<tessary::SceneDescriptions>(attributes, key);
                ASSERT_TRUE(scenes && !scenes->isEmpty());
                // Each scene needs a localized label and one source for its icon. An image asset
                // takes precedence and must exist in the bundle. The icon type is examined only
                // when the scene names no image.
                for (const auto& description : *scenes) {
                    expectLocalized(description.value(tessary::sceneKeys::label));
                    if (description.contains(tessary::sceneKeys::imageAsset))
                        EXPECT_TRUE(bundle->imagePath(description.value(tessary::sceneKeys::imageAsset)));
                    else
                        expectKnownIconType(description.value(tessary::sceneKeys::iconTypeIdentifier));
                }
            } else if (key == keys::requiresKelvaneIDSignIn) {
                // A pane that needs no sign-in leaves the attribute out, so declaring it with a
                // false value fails here. The termination behaviour further down is treated alike:
                // it may be declared only to forbid termination.
                EXPECT_TRUE(tessary::isAttributeTrue(attributes, key));
            } else if (key == keys::kelvaneIDSignInTitle || key == keys::kelvaneIDSignInSubtitle
                || key == keys::altName) {
                const auto text = tessary::attributeValue<QString>(attributes, key);
                ASSERT_TRUE(text);
                expectLocalized(*text);
            } else if (key == keys::appTerminationWhenModalBehavior) {
                EXPECT_FALSE(tessary::allowsTerminationWhenModal(attributes));
            } else if (key == keys::altIconType) {
                expectKnownIconType(tessary::attributeValue<QString>(attributes, key).value_or(QString()));
            } else if (key == keys::representations) {
                const auto list = tessary::attributeValue<QList<QVariantMap>>(attributes, key);
                ASSERT_TRUE(list && !list->isEmpty());
                for (const QVariantMap& representation : *list) {
                    // A representation without a predicate gives an empty string, and that goes to
                    // the parser like any other text.
                    const QString predicate = representation.value("predicate").toString();
                    QString error;
                    EXPECT_TRUE(tessary::RepresentationPredicate::parse(predicate, &error)) << str(error);
                    // A row from a representation: only a personality host's, and whole.
                    const QStringList row { "sidebar-name", "sidebar-uuid", "sidebar-iconTypeIdentifier" };
                    // Counts how many of the three sidebar keys the representation has. None means
                    // that it makes no row and the checks below are skipped, three is a whole row,
                    // and one or two fail as an incomplete one.
                    const auto given = std::count_if(
                        row.cbegin(), row.cend(), [&](const QString& k) { return representation.contains(k); });
                    if (given > 0) {
                        EXPECT_TRUE(tessary::isAttributeTrue(attributes, keys::hasPersonalities))
                            << "the row of a pane that is no personality host never comes from a representation";
                        EXPECT_EQ(given, row.size()) << "a row without its name, uuid or icon type is never made";
                        expectLocalized(representation.value("sidebar-name").toString());
                        expectKnownIconType(representation.value("sidebar-iconTypeIdentifier").toString());
                    }
                    // A preference laid over the state counts only where the condition reads it.
                    for (const QVariant& overlay : representation.value("values_from_preferences").toList()) {
                        const QString read = overlay.toMap().value("key").toString();
                        // Matches the key as the start of a key path, with an optional # before
                        // it. For the key paired this accepts paired and #paired, but not
                        // unpaired, dactrin.paired or paired-since. A dot may follow, so an
                        // overlay of dactrin counts as read by dactrin.paired. The key is escaped
                        // because it could contain characters with a meaning in patterns.
                        const QRegularExpression keyPath(
                            "(?<![\\w.#-])#?" + QRegularExpression::escape(read) + "(?![\\w-])");
                        EXPECT_TRUE(predicate.contains(keyPath)) << "the condition never reads " << str(read);
                    }
                }
            } else {
                // A key that was not handled by name must belong to one of the typed attributes.
                // The iterator is dereferenced below, so an unknown key ends the test here.
                const auto which = std::find_if(
                    typed.begin(), typed.end(), [&](Attribute a) { return SettingsExtension::attributeKey(a) == key; });
                ASSERT_NE(which, typed.end()) << "an attribute the application does not know";
                if (*which == Attribute::urlSchemes) {
                    EXPECT_FALSE(extension.attribute<QStringList>(*which).value_or(QStringList()).isEmpty());
                } else if (*which == Attribute::searchTermsFileName) {
                    EXPECT_TRUE(extension.attribute<QString>(*which));
                } else {
                    // Tests that the optional holds a value, so false passes as well as true. What
                    // fails is a value that cannot be read as a boolean.
                    EXPECT_TRUE(extension.attribute<bool>(*which));
                }
                if (*which == Attribute::providesSidebarItems) {
                    // Holds a future pane to the rule that rows of its own need a section of its
                    // own in both layouts. For the present root the attribute is exempt from the
                    // check of usage at the end.
                    EXPECT_TRUE(hasSectionOfItsOwnInEveryLayout(extension.id())) << "its rows would never be asked for";
                }
            }
        }
        EXPECT_TRUE(extension.attribute<QString>(Attribute::searchTermsFileName)) << "every pane can be searched";
    }
    // The loop above shows that what is declared can be read. This one covers the opposite
    // direction, so that no branch of it goes without a pane to run on.
    for (const QString& key : byName)
        EXPECT_TRUE(used.contains(key)) << "no pane declares " << str(key);
    for (Attribute attribute : typed) {
        // No pane of the root has a section of its own in the sidebar, where rows of its own would go.
        if (attribute == Attribute::providesSidebarItems) continue;
        EXPECT_TRUE(used.contains(SettingsExtension::attributeKey(attribute)))
            << "no pane declares " << str(SettingsExtension::attributeKey(attribute));
    }
}

TEST(StagedRootExtensions, SidebarRepresentationsFollowTheCurrentState)
{
    StagedRoot env;
    // The two panes are copied out of the temporary list, as they are used after the loop has
    // ended and the list is gone.
    std::optional<SettingsExtension> classroom;
    std::optional<SettingsExtension> dactrin;
    for (const SettingsExtension& extension : discover()) {
        if (extension.id() == "com.kelvane.Classroom-Settings.extension") classroom = extension;
        if (extension.id() == "com.kelvane.Dactrin-Settings.extension") dactrin = extension;
    }
    ASSERT_TRUE(classroom && dactrin);

    const auto setState = [](const QVariantMap& state) {
        // The state is written under the domain and key constants that SettingsRepresentation
        // itself exposes, so the test cannot drift from the reader's names. One call replaces the
        // whole state: what an earlier call stored for the other pane does not survive unless it
        // is given again.
        prefs::Domain domain(tessary::SettingsRepresentation::tessaryExtensionsDomainID);
        ASSERT_TRUE(domain.setValue(tessary::SettingsRepresentation::stateKey, state, prefs::Layer::CurrentHost));
        // The assertions inside this lambda leave only the lambda. A failed write is recorded as a
        // failure, and the test then carries on with the state it has.
        ASSERT_TRUE(domain.synchronize());
    };

    // Not enrolled: the conditional pane is hidden and the personality host shows nothing.
    setState({ { "classroom", QVariantMap { { "enrolled", false } } } });
    // Representations are created anew after each change of state. The test therefore shows what a
    // new one makes of the current state, and says nothing about whether an existing one follows a
    // later change.
    auto hiddenClassroom = tessary::SettingsRepresentation::create(*classroom);
    ASSERT_TRUE(hiddenClassroom);
    EXPECT_EQ(hiddenClassroom->isAvailable(), AvailabilityType::unavailable);
    auto noDactrin = tessary::SettingsRepresentation::create(*dactrin);
    ASSERT_TRUE(noDactrin);
    // The state has no dactrin entry at all at this point, so this also covers a condition that
    // reads missing values.
    EXPECT_FALSE(noDactrin->selectedRepresentation());

    // Enrolled and paired: the pane is offered, the host publishes its localized item.
    setState({ { "classroom", QVariantMap { { "enrolled", true } } },
        { "dactrin", QVariantMap { { "paired", true }, { "count", 2 } } } });
    auto shownClassroom = tessary::SettingsRepresentation::create(*classroom);
    EXPECT_EQ(shownClassroom->isAvailable(), AvailabilityType::available);
    auto shownDactrin = tessary::SettingsRepresentation::create(*dactrin);
    const auto dactrinItems = shownDactrin->sidebarItems();
    // One item exactly is required before first() is used, since taking the first element of an
    // empty list is not allowed.
    ASSERT_TRUE(dactrinItems && dactrinItems->size() == 1);
    EXPECT_EQ(dactrinItems->first().uuid, "dactrin-paired");
    // The localization key doubles as the fallback for a missing name. One comparison thereby
    // catches both an item without a name and one whose name was left untranslated.
    EXPECT_NE(dactrinItems->first().name.value_or("DACTRIN_SIDEBAR_NAME"), "DACTRIN_SIDEBAR_NAME");

    // The pane's own switch shows its item while nothing is paired.
    setState({ { "dactrin", QVariantMap { { "paired", false }, { "count", 0 } } } });
    // The switch lives in the pane's own preference domain, named after its identifier, and not in
    // the shared state. With paired false and count 0 in the state, the item that appears below is
    // owed to this switch.
    prefs::Domain own(dactrin->id());
    ASSERT_TRUE(own.setValue("DactrinForceShow", true));
    ASSERT_TRUE(own.synchronize());
    // Created after the switch has been synchronized, for the same reason as above: the value has
    // to be in place when the representation is made.
    auto forcedDactrin = tessary::SettingsRepresentation::create(*dactrin);
    const auto forcedItems = forcedDactrin->sidebarItems();
    ASSERT_TRUE(forcedItems && forcedItems->size() == 1);
    EXPECT_EQ(forcedItems->first().uuid, "dactrin-paired");
}

TEST(StagedRootExtensions, SearchTermsParseInBothLocalizationsAndNameRealAnchors)
{
    StagedRoot env;
    ExtensionProcessManager manager(processOptions());
    // One host view and one manager serve all the panes of the loop. collectAnchors() hosts the
    // pages one after another in this view.
    HostedPane hosted(&manager);
    // Counts of titles restricted to one kind of machine, added up over all panes and both
    // languages. Their exact values do not matter, only that the root contains at least one of
    // each.
    int portableOnly = 0;
    int desktopOnly = 0;
    for (const SettingsExtension& extension : discover()) {
        SCOPED_TRACE(str(extension.id()));
        const QString name
            = extension.attribute<QString>(SettingsExtension::Attribute::searchTermsFileName).value_or("");
        ASSERT_FALSE(name.isEmpty());
        std::map<QString, QMap<QString, int>> titlesPerAnchor; // language -> anchor -> count of titles
        for (const QString& language : { QStringLiteral("en"), QStringLiteral("de") }) {
            SCOPED_TRACE(str(language));
            const auto path = extension.bundle()->pathForResource(name, "searchTerms", language);
            ASSERT_TRUE(path);
            // The path must lie in the folder of the language that was asked for. Without this
            // check a lookup that fell back to the other language would pass, and the comparison
            // of the two localizations would compare a file with itself.
            EXPECT_TRUE(path->contains("/" + language + ".lproj/"));
            QString error;
            const auto terms = plist::readFile(*path, &error);
            ASSERT_TRUE(terms) << str(error);
            // The type is checked before the conversion, as toMap() on a value of another type
            // quietly returns an empty map. The checks on the entries and their titles below are
            // there for the same reason.
            ASSERT_EQ(terms->typeId(), QMetaType::QVariantMap);
            const QVariantMap entries = terms->toMap();
            EXPECT_FALSE(entries.isEmpty());
            for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
                ASSERT_EQ(it->typeId(), QMetaType::QVariantMap) << str(it.key());
                const QVariant titles = it->toMap().value("localizableStrings");
                ASSERT_EQ(titles.typeId(), QMetaType::QVariantList) << str(it.key());
                for (const QVariant& title : titles.toList()) {
                    const QVariantMap element = title.toMap();
                    EXPECT_EQ(element.value("title").typeId(), QMetaType::QString) << str(it.key());
                    // The index has to be a string holding the searchable words. A number or a
                    // list would convert to something unusable without an error.
                    EXPECT_EQ(element.value("index").typeId(), QMetaType::QString) << str(it.key());
                    EXPECT_FALSE(element.value("title").toString().isEmpty());
                    // A true flag adds 1 and a missing one adds 0, because an absent key converts
                    // to false.
                    portableOnly += element.value("portableOnly").toBool();
                    desktopOnly += element.value("desktopOnly").toBool();
                }
                // The number of titles is kept for each anchor. If English has two titles for an
                // anchor and German has one, the anchors agree but the maps differ, and the
                // comparison after the loop fails.
                titlesPerAnchor[language].insert(it.key(), titles.toList().size());
            }
        }
        // The localizations list the same anchors with as many titles, so their titles pair up.
        EXPECT_EQ(titlesPerAnchor["en"], titlesPerAnchor["de"]);

        // Each anchor is a row of the pane, on its root page, a page below it or a scene.
        const QSet<QString> anchors = collectAnchors(hosted, extension);
        // Going through the English anchors is enough, since the German ones were just required to
        // be the same. The check runs one way: a row may carry an anchor that no search term uses.
        for (const QString& anchor : titlesPerAnchor["en"].keys())
            EXPECT_TRUE(anchors.contains(anchor)) << "no row carries the anchor " << str(anchor);
    }
    EXPECT_GT(portableOnly, 0);
    EXPECT_GT(desktopOnly, 0);
}

TEST(StagedRootExtensions, ExtensionsAnswerTheQuestionsTheyDeclare)
{
    StagedRoot env;
    // One manager for the whole loop. The service made for each pane below borrows it.
    ExtensionProcessManager manager(processOptions());
    // The General and Users & Groups panes are asked for their availability whatever they declare.
    const QSet<QString> askedAnyway
        = { "com.kelvane.pravell.GeneralSettings", "com.kelvane.Users-Groups-Settings.extension" };
    // Counts the questions that were put to extensions. The minimum at the end keeps the test from
    // passing when no pane declares anything and the loop has nothing to ask.
    int asked = 0;
    for (const SettingsExtension& extension : discover()) {
        SCOPED_TRACE(str(extension.id()));
        // Its availability depends on the hardware it runs on, so a fixed expectation of available
        // would fail on a machine without a battery.
        if (extension.id() == "com.kelvane.Battery-Settings.extension") continue; // below
        // The second argument is the receiver for calls that come from the extension to the
        // application. This test only asks questions, so there is none.
        SettingsService service(extension, nullptr, &manager);
        const bool personalities
            = extension.attribute<bool>(SettingsExtension::Attribute::hasPersonalities).value_or(false);
        const bool availability
            = extension.attribute<bool>(SettingsExtension::Attribute::providesAvailabilityCheck).value_or(false);
        // The declared schemes, plus the common one if the pane allows it. A pane that declares
        // foo and allows the common scheme is tested with two schemes, and one that does neither
        // skips the URL checks.
        QStringList schemes
            = extension.attribute<QStringList>(SettingsExtension::Attribute::urlSchemes).value_or(QStringList());
        if (extension.attribute<bool>(SettingsExtension::Attribute::allowsXKelvanePravellURLScheme).value_or(false))
            schemes << "x-kelvane.pravell";

        // The application asks a personality host for its rows and a conditional pane whether it is
        // available, unless its representations answer that: a definition answers exactly what it is
        // asked.
        const bool representations = extension.settingsAttributes().contains(tessary::attributeKeys::representations);
        // A personality host with representations is not asked, because its rows come from those.
        // Availability follows the same rule, except that the two panes in askedAnyway are asked
        // in any case. A pane with an availability check and representations is thus left alone
        // unless it is one of those two.
        const bool askedForItems = personalities && !representations;
        const bool askedForAvailability = (availability && !representations) || askedAnyway.contains(extension.id());
        const auto definitionPath = extension.bundle()->pathForResource(QStringLiteral("Pane"), QStringLiteral("json"));
        ASSERT_TRUE(definitionPath);
        QFile definitionFile(*definitionPath);
        ASSERT_TRUE(definitionFile.open(QIODevice::ReadOnly));
        // Text that is not valid JSON gives an empty object here. It would then fail below for a
        // pane that is expected to answer something.
        const QJsonObject definition = QJsonDocument::fromJson(definitionFile.readAll()).object();
        // Compares two booleans for equality, so it catches both directions: a pane that is asked
        // but has no answer in its definition, and a pane with an answer that nobody requests.
        EXPECT_EQ(definition.contains("sidebarItems"), askedForItems) << "rows answered that nobody asks for";
        EXPECT_EQ(definition.contains("availability"), askedForAvailability)
            << "an availability answered that nobody asks for";
        if (askedForItems) {
            ++asked;
            std::optional<lodrin::extensions::Result<QList<SidebarItem>>> answer;
            // The answer arrives through the event loop from another process, so the callback
            // stores it and the wait below runs the loop until it is there. The optional tells no
            // answer yet apart from an answer that is an error.
            service.getSidebarItems([&](lodrin::extensions::Result<QList<SidebarItem>> r) { answer = std::move(r); });
            ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
            ASSERT_TRUE(answer->ok()) << str(answer->error().description());
            ASSERT_FALSE(answer->value().isEmpty());
            for (const SidebarItem& item : answer->value()) {
                EXPECT_FALSE(item.uuid.isEmpty());
                EXPECT_FALSE(item.name.value_or(QString()).isEmpty());
                // The icon type may be left out, but one that is given has to be known. The
                // identifier and the name are required of each item.
                if (item.iconTypeIdentifier) expectKnownIconType(*item.iconTypeIdentifier);
            }
            if (extension.id() == "com.kelvane.Family-Settings.extension") {
                EXPECT_EQ(answer->value().first().uuid, "Family");
            }
        }
        if (askedForAvailability) {
            ++asked;
            std::optional<lodrin::extensions::Result<AvailabilityType>> answer;
            service.isAvailable([&](lodrin::extensions::Result<AvailabilityType> r) { answer = std::move(r); });
            ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
            ASSERT_TRUE(answer->ok()) << str(answer->error().description());
            EXPECT_EQ(answer->value(), AvailabilityType::available);
        }
        for (const QString& scheme : schemes) {
            ++asked;
            std::optional<lodrin::extensions::Result<bool>> taken;
            std::optional<lodrin::extensions::Result<bool>> refused;
            // Two URLs are sent for each scheme without waiting in between: one the pane has to
            // take and one on a foreign scheme that it has to refuse. The wait ends when both have
            // been answered, in whatever order.
            service.openURL(
                QUrl(scheme + ":open?item=1"), [&](lodrin::extensions::Result<bool> r) { taken = std::move(r); });
            service.openURL(
                QUrl("https://example.org/"), [&](lodrin::extensions::Result<bool> r) { refused = std::move(r); });
            ASSERT_TRUE(QTest::qWaitFor([&] { return taken && refused; }, kWait));
            // A refusal is a successful answer with the value false. An error here would mean that
            // the extension could not be asked, which is a different thing from declining the URL.
            ASSERT_TRUE(taken->ok() && refused->ok());
            EXPECT_TRUE(taken->value()) << str(scheme);
            EXPECT_FALSE(refused->value());
        }
    }
    EXPECT_GE(asked, 10);
}

TEST(StagedRootExtensions, BatteryPaneIsAvailableOnlyWithABattery)
{
    StagedRoot env;
    std::optional<SettingsExtension> battery;
    for (const SettingsExtension& extension : discover()) {
        if (extension.id() == "com.kelvane.Battery-Settings.extension") battery = extension;
    }
    ASSERT_TRUE(battery);
    // The check has to be declared in the manifest, as an application that reads no such attribute
    // would not put the question at all.
    EXPECT_TRUE(battery->attribute<bool>(SettingsExtension::Attribute::providesAvailabilityCheck).value_or(false));

    const struct {
        const char* supply; // the power supplies of the machine the extension sees
        AvailabilityType expected;
    } machines[] = {
        { "Mains", AvailabilityType::unavailable },
        { "Battery", AvailabilityType::available },
    };
    for (const auto& machine : machines) {
        SCOPED_TRACE(machine.supply);
        QTemporaryDir sysfs;
        // Imitates the layout of sysfs, where each power supply has a folder with a file named
        // type. For the second machine this gives class/power_supply/Battery/type, containing
        // Battery and a newline.
        const QString supply = sysfs.path() + "/class/power_supply/" + machine.supply;
        ASSERT_TRUE(QDir().mkpath(supply));
        QFile type(supply + "/type");
        ASSERT_TRUE(type.open(QIODevice::WriteOnly));
        type.write(QByteArray(machine.supply) + "\n");
        // Closing writes out the buffered text. The file must be complete on disk before the
        // extension process is started and reads it.
        type.close();
        // Set before the manager exists, because a child process takes its environment at its
        // start. An extension started earlier would go on looking at the previous machine.
        ScopedEnv fake("LODRIN_SYSFS", sysfs.path());
        // A manager of its own: a new process, which sees this machine.
        ExtensionProcessManager manager(processOptions());
        SettingsService service(*battery, nullptr, &manager);
        std::optional<lodrin::extensions::Result<AvailabilityType>> answer;
        service.isAvailable([&](lodrin::extensions::Result<AvailabilityType> r) { answer = std::move(r); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, kWait));
        ASSERT_TRUE(answer->ok()) << str(answer->error().description());
        EXPECT_EQ(answer->value(), machine.expected);
    }
}

TEST(StagedRootExtensions, EveryPaneIsHostedShowsItsPageAndKeepsItsSettings)
{
    StagedRoot env;
    ExtensionProcessManager manager(processOptions());
    for (const SettingsExtension& extension : discover()) {
        SCOPED_TRACE(str(extension.id()));
        // The identifier of the changed row and its new value are kept outside the inner block.
        // They are what the second hosting is compared with after the first one has been
        // destroyed.
        QString key;
        QVariant chosen;
        {
            HostedPane hosted(&manager);
            ASSERT_TRUE(hosted.host(extension)) << str(hosted.failure());
            // Points into the controller's current page. It is read only until the action is sent,
            // and the wait after that fetches the page again, since the change may replace it.
            const SettingsPage* page = hosted.controller->currentPage();
            ASSERT_TRUE(page);
            EXPECT_FALSE(page->title.isEmpty());
            EXPECT_GE(page->rowCount(), 3) << "a page of settings, not a placeholder";
            for (const SettingsGroup& group : page->groups) {
                for (const SettingsRow& row : group.rows)
                    EXPECT_NE(hosted.view.rowWidget(row.id), nullptr) << str(row.id);
            }

            // Every scene shows a page of its own.
            for (const QString& scene : extension.attribute<SceneDescriptions>(tessary::attributeKeys::scenes)
                                            .value_or(SceneDescriptions())
                                            .keys()) {
                // The scene gets a host of its own, so the page held by the first one stays as it
                // is and page remains usable after this loop. Both use the same manager.
                HostedPane sceneHost(&manager);
                InitializationParameters parameters;
                parameters.role = scene;
                ASSERT_TRUE(sceneHost.host(extension, parameters)) << str(scene) << ": " << str(sceneHost.failure());
                // Compares the page's identifier with the scene's name, which proves that the role
                // was followed and the pane did not just show its root page.
                EXPECT_EQ(sceneHost.controller->currentPage()->id, scene);
                EXPECT_GE(sceneHost.controller->currentPage()->rowCount(), 1);
            }

            // Change the first setting of the page: a toggle, else a choice.
            const SettingsRow* setting = nullptr;
            for (const SettingsGroup& group : page->groups) {
                for (const SettingsRow& row : group.rows) {
                    // Takes the first enabled row in page order that is a toggle or a choice with
                    // at least two options. Disabled rows are skipped because they cannot be
                    // changed by a user, and a choice of one has no other value to move to.
                    if (!setting && row.enabled
                        && (row.kind == SettingsRow::Kind::Toggle
                            || (row.kind == SettingsRow::Kind::Choice && row.choices.size() > 1)))
                        setting = &row;
                }
            }
            if (!setting) continue; // General: a page of panes to switch to
            // Copied out of the row, together with the new value below, before the action is sent.
            // The row belongs to the page and may not outlive the change.
            key = setting->id;
            PageAction action;
            action.pageId = page->id;
            action.rowId = key;
            if (setting->kind == SettingsRow::Kind::Toggle) {
                action.kind = PageAction::Kind::Toggled;
                action.value = !setting->checked;
                chosen = !setting->checked;
            } else {
                action.kind = PageAction::Kind::Chose;
                // Picks a valid index that differs from the current one: 1 becomes 0, and 0, 3 or
                // no selection becomes 1. Index 1 exists because a choice with a single option was
                // passed over above.
                const int index = setting->selectedIndex == 1 ? 0 : 1;
                action.value = index;
                // Stored as a 64-bit number to have the same type as the value built in the wait
                // below, so the two variants compare like with like.
                chosen = qint64(index);
            }
            hosted.controller->sendAction(action);
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // The page and the row are looked up again on each turn. A row that is missing
                    // for the moment counts as not changed yet, so the wait continues and does not
                    // dereference null.
                    const SettingsRow* row = hosted.controller->currentPage()->row(key);
                    return row
                        && (row->kind == SettingsRow::Kind::Toggle ? QVariant(row->checked)
                                                                   : QVariant(qint64(row->selectedIndex)))
                        == chosen;
                },
                kWait))
                << str(key);
        }

        // Another hosting, by a fresh extension process, shows the value; the file keeps it.
        manager.stop(extension.id());
        // A separate manager guarantees a process without any memory of the first hosting. What it
        // shows must therefore come from stored preferences.
        ExtensionProcessManager fresh(processOptions());
        HostedPane again(&fresh);
        ASSERT_TRUE(again.host(extension)) << str(again.failure());
        const SettingsRow* row = again.controller->currentPage()->row(key);
        ASSERT_TRUE(row);
        if (row->kind == SettingsRow::Kind::Toggle) {
            EXPECT_EQ(row->checked, chosen.toBool());
        } else {
            EXPECT_EQ(row->selectedIndex, chosen.toInt());
        }
        // The value was written by another process, so this process's cache could be out of date.
        // Clearing it makes the next line read the stored domain. That line asks only whether a
        // value exists, as its content was compared through the pane just before.
        prefs::Domain::clearCache();
        EXPECT_TRUE(prefs::Domain(extension.id()).value(key).isValid()) << str(key);
    }
}

TEST(StagedRootExtensions, GeneralPaneSwitchesToItsEmbeddedPanes)
{
    StagedRoot env;
    ExtensionProcessManager manager(processOptions());
    std::optional<SettingsExtension> general;
    for (const SettingsExtension& extension : discover()) {
        if (extension.id() == "com.kelvane.pravell.GeneralSettings") general = extension;
    }
    ASSERT_TRUE(general);
    HostedPane hosted(&manager);
    ASSERT_TRUE(hosted.host(*general)) << str(hosted.failure());
    // Presses the row Storage on the page root. The row's name is not the identifier of the pane,
    // so the test also covers the step from one to the other.
    PageAction press { PageAction::Kind::Pressed, "root", "Storage", {} };
    hosted.controller->sendAction(press);
    // The request to switch reaches the delegate asynchronously, so the test waits for its record.
    // The space after the word keeps a longer message name from matching.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hosted.delegate->has("switchTo "); }, kWait));
    QStringList switchedTo;
    for (const QString& message : std::as_const(hosted.delegate->messages)) {
        // A record is a line of words separated by spaces, of which the second is the identifier
        // of the pane. Other messages recorded during the hosting are ignored.
        if (message.startsWith("switchTo ")) switchedTo << message.section(' ', 1, 1);
    }
    // Comparing the whole list also rules out a second switch caused by the same press.
    EXPECT_EQ(switchedTo, QStringList { "com.kelvane.settings.Storage" });
}

TEST(StagedRootExtensions, BenchmarkRootHoldsTheAskedNumberOfWorkingExtensions)
{
    QTemporaryDir dest;
    const QString root = dest.path() + "/root";
    // kPanes has 35 entries, so the root is asked to hold 60 extensions: the shipped ones and 25
    // generated ones. The surplus is what the test counts further down.
    const int total = int(kPanes.size()) + 25;
    QProcess assembler;
    assembler.start(QStringLiteral(TESSARY_PANE_ASSEMBLER),
        { "bench-root", QString::number(total), QStringLiteral(TESSARY_PANE_EXECUTABLE), kStagedRoot, root });
    ASSERT_TRUE(assembler.waitForFinished(60000));
    ASSERT_EQ(assembler.exitCode(), 0) << assembler.readAllStandardError().toStdString();

    QTemporaryDir home;
    // The environment is set up by hand, as StagedRoot would point to the staged tree and not to
    // the root that was just assembled. The home is new and empty here too.
    ScopedEnv rootEnv("LODRIN_ROOT", root);
    ScopedEnv homeEnv("LODRIN_HOME", home.path());
    ExtensionQuery::setApplicationPlugInsFolder(root + kPlugIns);
    const QList<SettingsExtension> found = discover();
    // Cleared directly after the one discovery that needs it, so that an assertion failing below
    // does not leave the folder set for the tests that follow.
    ExtensionQuery::setApplicationPlugInsFolder({});
    EXPECT_EQ(found.size(), total);
    QList<SettingsExtension> generated;
    for (const SettingsExtension& extension : found) {
        // The generated panes are recognised by the prefix of their identifiers. The rest are the
        // copies from the base root.
        if (!extension.id().startsWith("org.example.bench.")) continue;
        generated << extension;
        EXPECT_TRUE(security::isTrustedBundle(extension.bundle()->path()).trusted) << str(extension.id());
    }
    // Fatal, because last() is called on the list below. Together with the total it shows that the
    // other 35 came from the base root.
    ASSERT_EQ(generated.size(), 25);

    // A generated pane is hosted like any other, and its search terms parse.
    ExtensionProcessManager manager(processOptions());
    HostedPane hosted(&manager);
    ASSERT_TRUE(hosted.host(generated.last())) << str(hosted.failure());
    EXPECT_GE(hosted.controller->currentPage()->rowCount(), 10);
    const QString terms
        = generated.last().attribute<QString>(SettingsExtension::Attribute::searchTermsFileName).value_or("");
    const auto path = generated.last().bundle()->pathForResource(terms, "searchTerms", QStringLiteral("de"));
    ASSERT_TRUE(path);
    EXPECT_TRUE(plist::readFile(*path));

    // Asking for fewer extensions than the base root holds is refused.
    QProcess tooFew;
    // Three is fewer than the 35 panes of the base root. The refusal is expected as an exit code
    // other than zero, and the output goes to a different folder so that the root in use is not
    // touched.
    tooFew.start(QStringLiteral(TESSARY_PANE_ASSEMBLER),
        { "bench-root", "3", QStringLiteral(TESSARY_PANE_EXECUTABLE), kStagedRoot, dest.path() + "/small" });
    ASSERT_TRUE(tooFew.waitForFinished(60000));
    EXPECT_NE(tooFew.exitCode(), 0);
}

TEST(StagedRootExtensions, AssemblerRefusesPagesBeyondWhatTheApplicationTakes)
{
    using protocol::limits::MaxListCount;
    using protocol::limits::MaxTextLength;
    // A definition whose root page has the groups of `rowsPerGroup` toggles; `edit` changes its first row.
    const auto definition = [](QList<int> rowsPerGroup, const std::function<void(QJsonObject&)>& edit = {}) {
        QJsonArray groups;
        // Counts rows across the groups, so identifiers stay unique on the page. Two groups of two
        // rows give Row0 and Row1, then Row2 and Row3, and the edit is applied once, to Row0.
        int n = 0;
        for (int count : rowsPerGroup) {
            QJsonArray rows;
            for (int i = 0; i < count; ++i, ++n) {
                QJsonObject row { { "kind", "toggle" }, { "id", QString("Row%1").arg(n) }, { "title", "Row" } };
                if (n == 0 && edit) edit(row);
                rows << row;
            }
            groups << QJsonObject { { "rows", rows } };
        }
        // A definition that is complete apart from the case's change, so that a refusal can be put
        // down to that change. The identifier, the bundle name and the root page are relied on by
        // the checks below.
        return QJsonDocument(
            QJsonObject { { "identifier", "org.example.Limits" }, { "bundle", "Limits" }, { "icon", "Limits" },
                { "displayName", "Limits" }, { "attributes", QJsonObject { { "searchTermsFileName", "Limits" } } },
                { "pages",
                    QJsonArray { QJsonObject { { "id", "root" }, { "title", "Limits" }, { "groups", groups } } } } })
            .toJson();
    };
    // One character more than a text may have, the smallest excess that has to be refused.
    const QString longText(MaxTextLength + 1, QLatin1Char('x'));
    // The limit on rows applies to the page as a whole, so the cases split them into two groups
    // that stay under it. With a limit of 10 these are 5 and 5, which is accepted, and 5 and 6,
    // which is refused. The halves fit an even limit only: an odd one would bring the second case
    // to exactly the limit.
    const struct {
        const char* name;
        QByteArray definition;
        const char* reason; // none: the assembler builds it
    } cases[] = {
        { "rows at the limit", definition({ int(MaxListCount) / 2, int(MaxListCount) / 2 }), nullptr },
        { "a title at the limit",
            definition({ 1 }, [](QJsonObject& row) { row["title"] = QString(MaxTextLength, QLatin1Char('x')); }),
            nullptr },
        { "rows over the limit in groups under it", definition({ int(MaxListCount) / 2, int(MaxListCount) / 2 + 1 }),
            "rows" },
        { "a title over the limit in one language",
            definition({ 1 },
                [&](QJsonObject& row) {
                    // The title is given by language, and one of the two is within the limit. This
                    // shows that the assembler measures each translation and not just the first or
                    // the English one.
                    row["title"] = QJsonObject { { "en", "Row" }, { "de", longText } };
                }),
            "title" },
        { "too many choices",
            definition({ 1 },
                [](QJsonObject& row) {
                    row["kind"] = "choice";
                    QJsonArray choices;
                    // Runs up to and including the limit, which gives one choice too many.
                    for (qsizetype i = 0; i <= MaxListCount; ++i)
                        choices << "Choice";
                    row["choices"] = choices;
                }),
            "choices" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        QFile file(folder.filePath("Pane.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.definition);
        // Closed so that the text is on disk before the assembler, another process, opens the
        // file.
        file.close();
        QProcess assembler;
        assembler.start(QStringLiteral(TESSARY_PANE_ASSEMBLER),
            { "bundle", file.fileName(), QStringLiteral(TESSARY_PANE_EXECUTABLE), folder.filePath("out") });
        ASSERT_TRUE(assembler.waitForFinished(60000));
        const QString error = QString::fromLocal8Bit(assembler.readAllStandardError());
        // A case without a reason is expected to build. The error text is attached to the check,
        // so an unexpected refusal explains itself, and the checks of the message are skipped.
        if (!c.reason) {
            EXPECT_EQ(assembler.exitCode(), 0) << str(error);
            continue;
        }
        EXPECT_NE(assembler.exitCode(), 0);
        // The message has to say where the fault is as well as what it is: the page by its
        // identifier, and the property named in the case.
        EXPECT_TRUE(error.contains("page root")) << str(error);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << str(error);
        // A refused definition must leave no bundle behind, not even a partial one, since
        // discovery could pick it up.
        EXPECT_FALSE(QDir(folder.filePath("out/Limits.extension")).exists());
    }
}

TEST(StagedRootExtensions, ChangingASavedSettingHoldsATransactionWhileItIsWritten)
{
    // Records the reasons of the transactions that are opened and counts those that are closed.
    // The other two overrides are empty because the interface requires them and this test does not
    // look at them.
    struct Transactions : SettingsHostServiceProvider {
        QStringList reasons;
        int closed = 0;
        void updateSidebarWithItems(const QList<SidebarItem>&) override { }
        void updateAvailabilityWithAvailable(bool) override { }
        void openTransactionWithReason(const QString& reason, const std::optional<QString>&) override
        {
            reasons << reason;
        }
        void closeTransaction() override { ++closed; }
    };
    StagedRoot env;
    std::optional<SettingsExtension> update;
    for (const SettingsExtension& extension : discover()) {
        if (extension.id() == "com.kelvane.Software-Update-Settings.extension") update = extension;
    }
    ASSERT_TRUE(update);
    ExtensionProcessManager manager(processOptions());
    Transactions transactions;
    // The provider is attached through a service on the same manager as the host view. The service
    // asks nothing itself. It is there so that calls from the extension process reach the provider
    // while the changes are made through the page.
    SettingsService service(*update, &transactions, &manager);
    HostedPane hosted(&manager);
    ASSERT_TRUE(hosted.host(*update)) << str(hosted.failure());

    // A setting without a transaction changes quietly; the one that has one opens and closes it.
    hosted.controller->sendAction({ PageAction::Kind::Toggled, "root", "AutomaticCheck", false });
    // Sent after the setting that has no transaction. Had that one opened a transaction as well,
    // the list of reasons compared below would have a further entry.
    hosted.controller->sendAction({ PageAction::Kind::Toggled, "root", "AutomaticInstall", false });
    // Waits for the close and not for the opening, so the checks see a finished transaction. An
    // opening without a close would end in a timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] { return transactions.closed > 0; }, kWait));
    EXPECT_EQ(transactions.reasons, QStringList { "Saving" });
    EXPECT_EQ(transactions.closed, 1);
}

TEST(StagedRootExtensions, BrokenDefinitionEndsTheExtensionWithAClearError)
{
    // A definition whose one page has the rows, with more keys before its pages.
    const auto broken = [](const char* rows, const char* more = "") {
        // The extra keys are inserted directly before pages, so they have to end with a comma of
        // their own, as in the case with the sidebar item. By default nothing is inserted.
        return QByteArray(R"({"identifier": "org.example.Broken", "bundle": "Broken", "icon": "x",
            "displayName": "Broken", "attributes": {"searchTermsFileName": "Broken"}, )")
            + more + R"("pages": [{"id": "root", "title": "Broken", "groups": [{"rows": [)" + rows + "]}]}]}";
    };
    // A missing file and an empty one are separate cases, which is why the definition is optional.
    // The binary case states its length of 4, because it begins with a zero byte and would
    // otherwise be taken for an empty string. The last case has an escape character and a line
    // break in a row's identifier, which the message must repeat in escaped form.
    const struct {
        const char* name;
        std::optional<QByteArray> definition; // none: the bundle has no definition file
        const char* reason; // part of the message that names the fault
    } cases[] = {
        { "missing", std::nullopt, "Pane.json" },
        { "empty", QByteArray(), "offset" },
        { "truncated", R"({"identifier": "org.example.Broken", "bundle": )", "offset" },
        { "not an object", R"(["identifier"])", "not a JSON object" },
        { "binary", QByteArray("\x00\xff\xfe{", 4), "offset" },
        { "wrong types", R"({"identifier": 7, "bundle": [], "icon": {}, "pages": "root", "attributes": 1})",
            "\"identifier\" is missing" },
        { "link to nowhere", broken(R"({"id": "Go", "kind": "link", "title": "Go", "destination": "elsewhere"})"),
            "links to a missing page" },
        { "a text showing no row's value",
            broken(R"({"id": "Name", "kind": "text", "title": "Name", "valueOf": "No"})"), "\"valueOf\"" },
        { "a question without its action",
            broken(R"({"id": "Go", "kind": "button", "title": "Go", "confirm": {"question": "Sure?"}})"),
            "confirmation" },
        { "a sidebar item named by no row",
            broken("", R"("sidebarItems": [{"uuid": "u", "name": "B", "namedBy": {"row": "No", "subtext": "x"}}],)"),
            "named by no row" },
        { "controls in what the message repeats",
            broken(R"({"id": "Go\u001b[2J\nFORGED", "kind": "link", "title": "Go", "destination": "elsewhere"})"),
            R"(row Go\x1b[2J\nFORGED: links to a missing page)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir bundle;
        ASSERT_TRUE(QDir(bundle.path()).mkpath("Resources"));
        // The file is closed at the end of this block, which writes it out before the process is
        // started. The folder itself exists in all the cases, so the missing case lacks nothing
        // but the file.
        if (c.definition) {
            QFile file(bundle.path() + "/Resources/Pane.json");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.definition);
        }
        QProcess process;
        // Starts from the test's own environment and adds the bundle, so that the executable still
        // finds its libraries and the platform settings.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LODRIN_EXTENSION_BUNDLE", bundle.path());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(TESSARY_PANE_EXECUTABLE), {});
        // Gives the process an end of input. An extension that wrongly went on to read requests
        // would then not sit waiting for one that is not coming.
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(10000)) << "the extension hangs";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "the extension crashed";
        // Exit code 2 belongs to an unreadable definition here. Checking the exit status first
        // separates it from a crash, for which the code would have no meaning.
        EXPECT_EQ(process.exitCode(), 2);
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        // One line, quoted when it holds a control character.
        const QString file = bundle.path() + "/Resources/Pane.json";
        // The path follows the introduction either bare or after a quotation mark, depending on
        // the message. Both forms start with the full path of the definition, so the reader learns
        // which bundle is at fault.
        EXPECT_TRUE(error.startsWith("Cannot read the pane definition: " + file)
            || error.startsWith("Cannot read the pane definition: \"" + file))
            << str(error);
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << str(error);
        // The line break in the last case's identifier must not start a new line, or FORGED would
        // look like a message of its own. One newline means that it was escaped and that the
        // message ends its line.
        EXPECT_EQ(error.count(QLatin1Char('\n')), 1) << str(error);
        // An escape character printed as it is could control the terminal that shows the message.
        // The expected text for that case has \x1b spelled out in its place.
        EXPECT_FALSE(error.contains(QChar(0x1b))) << str(error);
    }
}
