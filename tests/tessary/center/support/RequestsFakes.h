#pragma once
// The request half of the pane center's tests: a pane kind whose loading the test drives, and
// RequestsTest, the center fixture with helpers for selections and open requests.
#include "CenterFixture.h"

#include "tessary/panes/ExtensionMap.h"
#include "tessary/panes/PPBundle.h"
#include "tessary/panes/PersonalityBundle.h"
#include "tessary/panes/SettingsBundleTestAccess.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace centertest {

// A pane whose instantiation the test completes: at once (the default) or when it calls complete().
class TestPane : public tessary::SettingsBundle {
public:
    explicit TestPane(const QString& identifier, const std::optional<QString>& host = std::nullopt)
        : SettingsBundle(identifier, host, false)
    {
        tessary::SettingsBundleTestAccess::setIconLabel(*this, identifier);
    }

    bool canLoad() const override { return loadable; }
    bool hasRemoteView() const override { return remoteView; }
    bool isSignedByKelvane() const override { return signedByMaker; }
    bool allowsXKelvanePravellURLScheme() const override { return takesOwnScheme; }
    std::optional<QStringList> urlSchemes() const override { return schemes; }

    void instantiate(const tessary::OpenBundleArgumentsRef& arguments, std::function<void()> completion) override
    {
        instantiations.append(arguments);
        tessary::SettingsBundleTestAccess::setObject(*this, paneObject);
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
        tessary::SettingsBundleTestAccess::setObject(*this, nullptr);
        lodrin::dispatch::mainAsync(
            [self = ref(), reason] { tessary::paneCenter().bundleDidFailToInstantiate(self, reason); });
    }

    bool loadable = true;
    bool remoteView = true;
    bool signedByMaker = true;
    bool takesOwnScheme = true;
    bool holdCompletion = false;
    std::optional<QStringList> schemes;
    std::shared_ptr<testfakes::RecordingPane> paneObject = std::make_shared<testfakes::RecordingPane>();
    QList<tessary::OpenBundleArgumentsRef> instantiations;
    QList<std::function<void()>> heldCompletions;
    QList<tessary::OpenBundleArgumentsRef> applied;
    QList<bool> appliedSkipReveal;
    int unselects = 0;
    int stackPops = 0;
};

// The center fixture with a few helpers for requests.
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

    // The application shell's events, where every request to open the window adds "window".
    testfakes::FakeApp& requestsApp = fakes.app;
    lodrin::reactive::Cancellable windowRequests;
    testfakes::FakeAnalytics& analytics = fakes.analytics;
    testfakes::FakeAccounts& accounts = fakes.accounts;
    testfakes::FakeSearchIndex& index = fakes.index;
    std::unique_ptr<tessary::ExtensionMap> installFiles;
    // Every TestPane made; at the end they drop the completions they hold, which refer back to them.
    QList<std::shared_ptr<TestPane>> testPanes;
};

} // namespace centertest
