// Open requests: deep links of the application's scheme, other schemes, "file" URLs, the waiting slot.
#include "support/RequestsFakes.h"

#include "tessary/panes/InstallAssistant.h"

#include "lodrin/core/prefs/Preferences.h"

#include <QDir>
#include <QTest>

using namespace centertest;
using Source = tessary::PPCenter::openURLSource;
using tessary::NavigationMethods;

TEST_F(RequestsTest, DeepLinksReachTheirPaneAndAnchor)
{
    readyCenter();
    auto appearance = offer("com.kelvane.Appearance-Settings.extension");
    auto wifi = offer("c.wifi");
    registerOnly("c.host");
    auto personality = std::make_shared<TestPane>("c.host*u1", QString("c.host"));
    center->addPanes({ personality });
    auto replacement = offer("c.new");
    extensionMap.registerLegacyBundleID("c.old.legacy", "c.new");
    inside().addURLAlias("NetworkAlias", "c.wifi");
    inside().addURLAlias("com.kelvane.alias", "c.wifi");
    auto general = offer("com.kelvane.pravell.GeneralSettings");

    struct Case {
        QString url;
        std::shared_ptr<TestPane> pane;
        std::optional<QString> keyString;
    };
    const QList<Case> cases {
        { "x-kelvane.pravell:com.kelvane.Appearance-Settings.extension", appearance, std::nullopt },
        { "x-kelvane.pravell:c.wifi?Row%20One#frag", wifi, "Row%20One#frag" },
        // Escapes of characters that need none stay as they were sent.
        { "x-kelvane.pravell:c.wifi?%41%7e%2Fb", wifi, "%41%7e%2Fb" },
        { "x-kelvane.pravell:NetworkAlias", wifi, "NetworkAlias" },
        { "x-kelvane.pravell:NetworkAlias?details", wifi, "NetworkAlias?details" },
        // A host whose sidebar shows only its personality panes opens the first of them.
        { "x-kelvane.pravell:c.host", personality, std::nullopt },
        { "x-kelvane.pravell:c.host*u1?a", personality, "a" },
        { "x-kelvane.pravell:c.host*unknown", personality, std::nullopt },
        { "x-kelvane.pravell:c.old.legacy?b", replacement, "b" },
        { "x-kelvane.pravell:com.kelvane.pravell.GeneralSettings?c", general, "c" },
    };
    for (const Case& test : cases) {
        center->selectBundle(std::nullopt, nullptr); // every link selects anew
        open(test.url);
        EXPECT_EQ(center->selectedBundleID(), test.pane->identifier) << test.url.toStdString();
        EXPECT_EQ(keyOf(*test.pane), test.keyString) << test.url.toStdString();
        EXPECT_EQ(center->pendingURLOpenedBundleID().get(), test.pane->identifier) << test.url.toStdString();
    }

    // Nothing to open: no identifier, a path with a slash, a name nobody has, a mere beginning of an
    // identifier. (Start-up is over: at a first start the initial pane comes up where a link opens none.)
    center->setSidebarReady(true);
    for (const QString url : { "x-kelvane.pravell:", "x-kelvane.pravell:?a", "x-kelvane.pravell:/c.wifi",
             "x-kelvane.pravell:nobody", "x-kelvane.pravell:c.wi", "x-kelvane.pravell:c" }) {
        center->selectBundle(std::nullopt, nullptr);
        open(url);
        EXPECT_FALSE(center->selectedBundleID()) << url.toStdString();
    }

    // Navigation reports: the alias when it names a pane, nothing for the sidebar's search results.
    analytics.reports.clear();
    center->selectBundle(std::nullopt, nullptr);
    open("x-kelvane.pravell:com.kelvane.alias", Source::dock);
    center->selectBundle(std::nullopt, nullptr);
    center->resetPendingURLOpenedBundleID();
    open("x-kelvane.pravell:c.wifi", Source::search);
    EXPECT_EQ(center->selectedBundleID(), "c.wifi");
    EXPECT_FALSE(center->pendingURLOpenedBundleID().get());
    ASSERT_EQ(analytics.reports.size(), 1);
    EXPECT_EQ(analytics.reports.first().first, NavigationMethods::dock);
    EXPECT_EQ(analytics.reports.first().second, "com.kelvane.alias");
}

TEST_F(RequestsTest, DesktopSearchAnchorsArriveDecodedAndOpenEventDataReachesThePane)
{
    readyCenter();
    auto wifi = offer("c.wifi");
    // The desktop search's links have their parts encoded; the pane gets the anchor itself.
    open("x-kelvane.pravell:c.wifi?a%20b%3Fc%23d%26e%25f", Source::coreOrvisk);
    EXPECT_EQ(keyOf(*wifi), "a b?c#d&e%f");
    center->selectBundle(std::nullopt, nullptr);
    open("x-kelvane.pravell:c.wifi?a%20b", Source::url);
    EXPECT_EQ(keyOf(*wifi), "a%20b");

    // What an open event carried for the pane (its marker) is handed to the pane with the request.
    center->selectBundle(std::nullopt, nullptr);
    const lodrin::extensions::KEDescCodable::RawDescriptor raw { 0x70747275, QByteArray("marker") };
    const auto marker = lodrin::extensions::KEDescCodable::make(&raw);
    center->openURL(QString("x-kelvane.pravell:c.wifi"), marker, Source::url);
    drain();
    ASSERT_FALSE(wifi->instantiations.isEmpty());
    EXPECT_EQ(wifi->instantiations.last()->keDesc, marker);
}

TEST_F(RequestsTest, RequestsFromOutsideOpenOnlyPanesThatTakeThem)
{
    readyCenter();
    auto closed = offer("c.closed");
    closed->takesOwnScheme = false;
    auto unsigned_ = offer("c.unsigned");
    unsigned_->signedByMaker = false;

    for (const Source source : { Source::url, Source::dock }) {
        open("x-kelvane.pravell:c.closed", source);
        open("x-kelvane.pravell:c.unsigned", source);
        EXPECT_FALSE(center->selectedBundleID());
    }
    open("x-kelvane.pravell:c.closed", Source::viewMenu);
    EXPECT_EQ(center->selectedBundleID(), "c.closed");
    open("x-kelvane.pravell:c.unsigned", Source::coreOrvisk);
    EXPECT_EQ(center->selectedBundleID(), "c.unsigned");
}

// The sender of a request hears once how it ended: a pane chosen, or why nothing opens. A request
// that waits for start-up hears when it is delivered or start-up ends; one replaced while it waited,
// at once.
TEST_F(RequestsTest, TheSenderHearsOnceHowARequestEnded)
{
    using Answers = QList<std::optional<QString>>;
    const auto asking = [](Answers& answers) {
        return [&answers](const std::optional<QString>& refusal) { answers.append(refusal); };
    };
    makeCenter();
    Answers replaced, waited, unknown;
    center->openURL(QString("x-kelvane.pravell:first.pane"), std::nullopt, Source::url, asking(replaced));
    center->openURL(QString("x-kelvane.pravell:late.pane"), std::nullopt, Source::url, asking(waited));
    EXPECT_EQ(replaced, Answers({ QString("a later request replaced it") }));
    center->setSidebarReady(false);
    drain();
    EXPECT_TRUE(waited.isEmpty());
    offer("late.pane");
    center->setSidebarReady(true);
    drain();
    EXPECT_EQ(waited, Answers({ std::nullopt }));
    EXPECT_EQ(center->selectedBundleID(), "late.pane");

    // Start-up is over: a request is answered by its one run.
    auto closed = offer("c.closed");
    closed->takesOwnScheme = false;
    registerOnly("c.hidden");
    struct Case {
        QString url;
        Source source;
        std::optional<QString> answer;
    };
    const QList<Case> cases {
        { "x-kelvane.pravell:late.pane", Source::url, std::nullopt },
        { "x-kelvane.pravell:c.closed", Source::url, QString("c.closed does not take links from outside") },
        { "x-kelvane.pravell:c.closed", Source::viewMenu, std::nullopt },
        { "x-kelvane.pravell:nobody", Source::url, QString("no pane has the identifier nobody") },
        { "x-kelvane.pravell:c.hidden", Source::url, QString("the sidebar does not offer c.hidden") },
        { "x-unknown-scheme:thing", Source::url, QString("no pane takes \"x-unknown-scheme\" links") },
    };
    for (const Case& test : cases) {
        Answers answers;
        center->openURL(test.url, std::nullopt, test.source, asking(answers));
        drain();
        EXPECT_EQ(answers, Answers({ test.answer })) << test.url.toStdString();
    }
}

TEST_F(RequestsTest, OpenIfNotSeenOpensAPaneOnce)
{
    readyCenter();
    auto a = offer("a.pane");
    open("x-kelvane.pravell:a.pane?__OpenIfNotSeen");
    EXPECT_EQ(center->selectedBundleID(), "a.pane");
    EXPECT_EQ(keyOf(*a), std::nullopt);
    lodrin::prefs::Domain defaults("com.kelvane.pravell");
    EXPECT_EQ(defaults.value("DidShowPrefBundleIDs").toStringList(), QStringList({ "a.pane" }));

    center->selectBundle(std::nullopt, nullptr);
    const int initial = center->initialBundleCalls;
    open("x-kelvane.pravell:a.pane?__OpenIfNotSeen");
    EXPECT_FALSE(center->selectedBundleID());
    EXPECT_EQ(center->initialBundleCalls, initial + 1);
    EXPECT_EQ(a->instantiations.size(), 1);
}

TEST_F(RequestsTest, AWaitingRequestIsReplayedUntilItsPaneIsOfferedAndDeliveredOnce)
{
    makeCenter();
    center->openURL(QUrl("x-kelvane.pravell:first.pane"), std::nullopt, Source::viewMenu);
    center->openURL(QString("x-kelvane.pravell:late.pane?%41x"), std::nullopt, Source::viewMenu);
    auto first = offer("first.pane");
    EXPECT_EQ(inside().pendingOpenURL()->url, QUrl("x-kelvane.pravell:late.pane?Ax"));

    // Not offered yet: the request stays.
    center->setSidebarReady(false);
    drain();
    EXPECT_TRUE(inside().pendingOpenURL());
    EXPECT_FALSE(center->selectedBundleID());

    // Two readiness steps before the open task runs: the pane opens once.
    auto late = offer("late.pane");
    center->setSidebarReady(false);
    center->setSidebarReady(false);
    drain();
    EXPECT_EQ(late->instantiations.size(), 1);
    EXPECT_EQ(keyOf(*late), "%41x"); // the query as sent, also after waiting
    EXPECT_FALSE(inside().pendingOpenURL());
    EXPECT_TRUE(first->instantiations.isEmpty());
    center->setSidebarReady(true);
    drain();
    EXPECT_EQ(late->instantiations.size(), 1);
}

TEST_F(RequestsTest, AURLForAnUnofferedExtensionGoesToTheExtension)
{
    addExtension({ "c.taker", { { "allowsXKelvanePravellURLScheme", true } } });
    addExtension({ "c.refuser" });
    discover();
    // Start-up is over: no later step of it will offer them.
    center->setSidebarReady(true);
    drain();
    center->setPane(center->ppBundleMap().value("c.taker"), false);
    center->setPane(center->ppBundleMap().value("c.refuser"), false);
    analytics.reports.clear();

    open("x-kelvane.pravell:c.taker?page", Source::coreOrvisk);
    open("x-kelvane.pravell:c.refuser?page", Source::url);
    EXPECT_TRUE(analytics.reports.isEmpty());
    open("x-kelvane.pravell:c.taker?page", Source::url);
    EXPECT_FALSE(center->selectedBundleID());
    ASSERT_EQ(analytics.reports.size(), 1);
    EXPECT_EQ(analytics.reports.first().first, NavigationMethods::openViaURL);
    EXPECT_EQ(analytics.reports.first().second, "c.taker");
}

TEST_F(RequestsTest, OtherSchemesOpenThePaneThatDeclaresThem)
{
    readyCenter();
    auto mail = offer("c.mail");
    mail->schemes = QStringList { "mailto-settings" };
    auto hidden = registerOnly("c.hidden");
    hidden->schemes = QStringList { "hidden-scheme" };
    open("mailto-settings:account?id=3");
    EXPECT_EQ(center->selectedBundleID(), "c.mail");
    EXPECT_EQ(keyOf(*mail), "id=3");
    open("hidden-scheme:x");
    EXPECT_EQ(center->selectedBundleID(), "c.mail");

    center->selectBundle(std::nullopt, nullptr);
    mail->signedByMaker = false;
    open("mailto-settings:account");
    EXPECT_FALSE(center->selectedBundleID());
}

TEST_F(RequestsTest, FilesOpenInPlaceOnlyInsideTheirFolders)
{
    tessary::ExtensionMap files(std::optional<QVariantMap>(QVariantMap {
        { "settingsdoc",
            QVariantMap { { "bundleid", "c.doc" }, { "localInstallPath", "~/Library/Docs" },
                { "sharedInstallPath", "/Library/Docs" } } },
        { "emptyfolder",
            QVariantMap { { "bundleid", "c.doc" }, { "localInstallPath", "" }, { "sharedInstallPath", "" } } },
        { "prefpane",
            QVariantMap { { "bundleid", "com.kelvane.preference" }, { "localInstallPath", "~/Library/PreferencePanes" },
                { "sharedInstallPath", "/Library/PreferencePanes" } } },
    }));
    tessary::PPCenter::Options options;
    options.startDiscovery = false;
    options.prefPanesCenter = loader.get();
    options.extensionMap = &files;
    center = std::make_unique<WatchedCenter>(options);
    center->setSidebarReady(false);
    auto doc = offer("c.doc");
    auto taker = offer("c.files");
    taker->schemes = QStringList { "file" };
    files.registerLegacyBundleName("Old.prefPane", "c.replaced");

    const QString inPlace = root.writeFile("/Library/Docs/a.settingsdoc", "x");
    root.writeFile("/elsewhere/b.settingsdoc", "x");
    const QString traversal = root.real("/Library/Docs/../../elsewhere/b.settingsdoc");
    const QString anywhere = root.writeFile("/Other/c.emptyfolder", "x");

    open(QUrl::fromLocalFile(inPlace).toString(), Source::url);
    EXPECT_EQ(center->selectedBundleID(), "c.doc");
    ASSERT_EQ(doc->instantiations.size(), 1);
    EXPECT_EQ(doc->instantiations.first()->documentURL, QUrl::fromLocalFile(inPlace));

    // Not in place: the install flow does not take these, so the pane of "file" URLs does.
    for (const QString& path : { traversal, anywhere }) {
        center->selectBundle(std::nullopt, nullptr);
        center->openURL(QUrl::fromLocalFile(path), std::nullopt, Source::url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return center->selectedBundleID().has_value(); }, 5000))
            << path.toStdString();
        EXPECT_EQ(center->selectedBundleID(), "c.files") << path.toStdString();
    }
    EXPECT_EQ(doc->instantiations.size(), 1);

    // A legacy pane file that an extension replaced by name: the extension that hosts it opens on it.
    drain();
    center->selectBundle(std::nullopt, nullptr);
    analytics.reports.clear();
    addLegacyPane("/Library/PreferencePanes", "Old", "c.replaced");
    open(QUrl::fromLocalFile(root.real("/Library/PreferencePanes/Old.prefPane")).toString(), Source::search);
    EXPECT_FALSE(center->selectedBundleID()); // no pane for it: nothing opens
    auto replaced = offer("c.replaced");
    open(QUrl::fromLocalFile(root.real("/Library/PreferencePanes/Old.prefPane")).toString(), Source::search);
    EXPECT_EQ(center->selectedBundleID(), "c.replaced");
    EXPECT_EQ(keyOf(*replaced), std::nullopt);
    ASSERT_EQ(analytics.reports.size(), 1);
    EXPECT_EQ(analytics.reports.first().first, NavigationMethods::prefPaneBundlePath);
    EXPECT_EQ(analytics.reports.first().second, "c.replaced");

    // A bundle's URL that ends in "/" names the same bundle.
    center->selectBundle(std::nullopt, nullptr);
    open(QUrl::fromLocalFile(root.real("/Library/PreferencePanes/Old.prefPane") + "/").toString(), Source::search);
    EXPECT_EQ(center->selectedBundleID(), "c.replaced");
}

TEST_F(RequestsTest, AWaitingFileGoesToTheInstallFlowOnce)
{
    installingCenter();
    addLegacyPane("/Downloads", "Third", "org.third.pane");

    center->openURL(QUrl::fromLocalFile(root.real("/Downloads/Third.prefPane")), std::nullopt, Source::url);
    // Two readiness steps replay it before its first run has begun the install.
    center->setSidebarReady(false);
    center->setSidebarReady(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center->installAssistant().showInstallDialog().get(); }, 5000));
    EXPECT_FALSE(inside().pendingOpenURL());
    const qsizetype runs = center->openedURLs.size();
    center->setSidebarReady(false);
    drain();
    EXPECT_EQ(center->openedURLs.size(), runs);
}
