#pragma once
// Fakes for the request half of the pane center: a pane kind whose loading the test drives, its pane
// object, and the application shell, analytics, accounts store and search index as the center sees
// them. RequestsTest builds on the center fixture and installs them all.
#include "CenterFixture.h"

#include "tessary/panes/ExtensionMap.h"
#include "tessary/panes/PPBundle.h"
#include "tessary/panes/PersonalityBundle.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace centertest {

// The pane object of a TestPane. It answers shouldUnselect at once with `agree`, or, when `defer`
// is set, keeps the reply for the test to give.
class TestPaneObject : public tessary::PreferencePane {
public:
    void willResignActive() override { }
    void willUnselect() override { }
    void didUnselect() override { ++didUnselects; }
    void reloadMainView(std::function<void(std::optional<QString>)> completion) override { completion(std::nullopt); }
    void popNavigationStack() override { ++pops; }
    void willSelect(std::function<void(bool)> completion) override { completion(true); }
    void shouldUnselect(std::function<void(bool)> reply) override
    {
        ++unselectQuestions;
        if (defer) {
            pendingReply = std::move(reply);
            return;
        }
        reply(agree);
    }
    void revealElement(const QString& key) override { revealed.append(key); }
    void handleOpenParameter(const lodrin::extensions::KEDescCodable&) override { }
    void openDocument(const QUrl& url) override { documents.append(url); }
    void setNavigation(const lodrin::extensions::SettingsNavigationPath&) override { }
    void undoLast() override { }

    bool agree = true;
    bool defer = false;
    std::function<void(bool)> pendingReply;
    int unselectQuestions = 0;
    int didUnselects = 0;
    int pops = 0;
    QStringList revealed;
    QList<QUrl> documents;
};

// A pane whose instantiation the test completes: at once (the default) or when it calls complete().
class TestPane : public tessary::SettingsBundle {
public:
    explicit TestPane(const QString& identifier, const std::optional<QString>& host = std::nullopt)
        : SettingsBundle(identifier, host, false)
    {
        iconLabel = identifier;
    }

    bool canLoad() const override { return loadable; }
    bool hasRemoteView() const override { return remoteView; }
    bool isSignedByKelvane() const override { return signedByMaker; }
    bool allowsXKelvanePravellURLScheme() const override { return takesOwnScheme; }
    std::optional<QStringList> urlSchemes() const override { return schemes; }

    void instantiate(const tessary::OpenBundleArgumentsRef& arguments, std::function<void()> completion) override
    {
        instantiations.append(arguments);
        object = paneObject;
        if (holdCompletion) {
            heldCompletions.append(std::move(completion));
        } else if (completion) {
            completion();
        }
    }
    void apply(const tessary::OpenBundleArgumentsRef& arguments, bool skipReveal) override
    {
        applied.append(arguments);
        appliedSkipReveal.append(skipReveal);
    }
    void didUnselect() override
    {
        ++unselects;
        SettingsBundle::didUnselect();
    }
    void popNavigationStack() override { ++stackPops; }
    // Completes the oldest held instantiation.
    void complete()
    {
        auto completion = heldCompletions.takeFirst();
        if (completion) completion();
    }
    // Ends the oldest held instantiation without the pane, as a pane that cannot be shown does: its
    // completion is never called, and the pane center hears of the failure in a later turn.
    void fail(const QString& reason = QStringLiteral("it failed"))
    {
        heldCompletions.removeFirst();
        object.reset();
        lodrin::dispatch::mainAsync(
            [self = ref(), reason] { tessary::paneCenter().bundleDidFailToInstantiate(self, reason); });
    }

    bool loadable = true;
    bool remoteView = true;
    bool signedByMaker = true;
    bool takesOwnScheme = true;
    bool holdCompletion = false;
    std::optional<QStringList> schemes;
    std::shared_ptr<TestPaneObject> paneObject = std::make_shared<TestPaneObject>();
    QList<tessary::OpenBundleArgumentsRef> instantiations;
    QList<std::function<void()>> heldCompletions;
    QList<tessary::OpenBundleArgumentsRef> applied;
    QList<bool> appliedSkipReveal;
    int unselects = 0;
    int stackPops = 0;
};

struct ShownAlert {
    QString title;
    std::optional<QString> description;
    tessary::SettingsBundleRef bundle;
};

// Alerts as shown, also in `events` ("alert:<title or text>"), where RequestsTest adds "window" for each
// request to open the window.
class RequestsApp : public FakeApp {
public:
    void showAlert(const QString& title, const std::optional<QString>& description,
        const tessary::SettingsBundleRef& bundle) override
    {
        alerts.append({ title, description, bundle });
        events.append("alert:" + title);
    }
    void showAlert(const std::optional<QString>& errorDescription) override
    {
        alerts.append({ QString(), errorDescription, nullptr });
        events.append("alert:" + errorDescription.value_or(QString()));
    }
    void showAccountSignInAlert(const tessary::SettingsBundleRef& bundle) override { signInAlerts.append(bundle); }
    QList<ShownAlert> alerts;
    QList<tessary::SettingsBundleRef> signInAlerts;
    QStringList events;
};

class FakeAnalytics : public tessary::AnalyticsServices {
public:
    void recordNavigation(tessary::NavigationMethods method, const std::optional<QString>& bundleID) override
    {
        reports.append({ method, bundleID.value_or(QString()) });
    }
    QList<std::pair<tessary::NavigationMethods, QString>> reports;
};

class FakeAccounts : public tessary::AccountServices {
public:
    bool hasPrimaryAccount() const override { return signedIn; }
    bool signedIn = false;
};

// The index writes in the order they were submitted: "-domain:<d>", "-id:<u>", "+<unique id>|<title>".
class FakeIndex : public tessary::SearchIndexServices {
public:
    void addSearchableItems(const QList<tessary::PaneSearchEntry>& entries) override;
    void removeSearchableItems(const QString& domainIdentifier) override
    {
        writes.append("-domain:" + domainIdentifier);
    }
    void removeSearchableItems(const QStringList& uniqueIdentifiers) override
    {
        for (const QString& id : uniqueIdentifiers)
            writes.append("-id:" + id);
    }
    QStringList writes;
    QStringList domains;
};

// The center fixture with every fake of this file installed, and a few helpers.
class RequestsTest : public CenterTest {
protected:
    RequestsTest();
    ~RequestsTest() override;

    // A TestPane registered and offered.
    std::shared_ptr<TestPane> offer(const QString& identifier);
    // A TestPane registered only.
    std::shared_ptr<TestPane> registerOnly(const QString& identifier);
    // Selects the pane, lets its load complete and reports its hosting: it is shown.
    void show(const std::shared_ptr<TestPane>& pane);
    // A ready center without discovery.
    WatchedCenter& readyCenter();
    // A center, not yet ready, whose "prefpane" files go to a real install assistant (user folder
    // "~/Library/PreferencePanes", shared folder "/Library/PreferencePanes").
    WatchedCenter& installingCenter();
    // Opens a URL, as its sender wrote it, on a ready center and lets the open task run.
    void open(const QString& url, tessary::PPCenter::openURLSource source = tessary::PPCenter::openURLSource::viewMenu);
    // The key string of the latest instantiation of a pane (none when it had no arguments or none).
    static std::optional<QString> keyOf(const TestPane& pane);

    RequestsApp requestsApp;
    lodrin::reactive::Cancellable windowRequests;
    FakeAnalytics analytics;
    FakeAccounts accounts;
    FakeIndex index;
    std::unique_ptr<tessary::ExtensionMap> installFiles;
    // Every TestPane made; at the end they drop the completions they hold, which refer back to them.
    QList<std::shared_ptr<TestPane>> testPanes;
};

} // namespace centertest
