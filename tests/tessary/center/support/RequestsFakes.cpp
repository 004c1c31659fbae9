/*
 * Builds pane centers in the states the request tests start from and drives TestPanes through
 * them. A center must exist before offer, registerOnly, show or open is called, as they use it
 * unchecked. Panes made here are also kept in testPanes, which the destructor needs for its
 * clean-up.
 */
#include "RequestsFakes.h"

#include "tessary/panes/InstallAssistant.h"

namespace centertest {

RequestsTest::RequestsTest()
{
    // The first published value is skipped, so "window" stands for a request made after this
    // subscription.
    windowRequests = tessary::WindowManager::shared().openWindowSignal.publisher().dropFirst().sink(
        [this](bool) { requestsApp.events.append("window"); });
}

RequestsTest::~RequestsTest()
{
    // The center goes while testPanes still holds its panes; the drain comes last, so queued work
    // runs while the fixture's members exist.
    center.reset();
    for (const auto& pane : std::as_const(testPanes)) {
        pane->heldCompletions.clear();
        pane->paneObject->pendingReply = nullptr;
    }
    drain();
}

std::shared_ptr<TestPane> RequestsTest::offer(const QString& identifier)
{
    auto pane = std::make_shared<TestPane>(identifier);
    testPanes.append(pane);
    center->addPanes({ pane });
    return pane;
}

std::shared_ptr<TestPane> RequestsTest::registerOnly(const QString& identifier)
{
    auto pane = std::make_shared<TestPane>(identifier);
    testPanes.append(pane);
    center->registerBundle(pane);
    return pane;
}

void RequestsTest::show(const std::shared_ptr<TestPane>& pane)
{
    center->selectBundle(pane->identifier, nullptr);
    // The load must have completed before hosting is reported, hence the drain between the two
    // calls.
    drain();
    center->bundleDidBeginHosting(pane);
}

WatchedCenter& RequestsTest::readyCenter()
{
    makeCenter();
    center->setSidebarReady(false);
    drain();
    return *center;
}

WatchedCenter& RequestsTest::installingCenter()
{
    installFiles = std::make_unique<tessary::ExtensionMap>(std::optional<QVariantMap>(QVariantMap {
        { "prefpane",
            QVariantMap { { "bundleid", "com.kelvane.preference" }, { "localInstallPath", "~/Library/PreferencePanes" },
                { "sharedInstallPath", "/Library/PreferencePanes" }, { "moduleName", "PREFPANE" } } },
    }));
    // Both option sets take raw pointers to installFiles, which therefore has to outlive the
    // center; the destructor resets the center first.
    tessary::InstallAssistant::Options assistantOptions;
    assistantOptions.extensionMap = installFiles.get();
    assistantOptions.prefPanesCenter = loader.get();
    tessary::PPCenter::Options options;
    options.startDiscovery = false;
    options.prefPanesCenter = loader.get();
    options.extensionMap = installFiles.get();
    options.installAssistant = std::make_shared<tessary::InstallAssistant>(assistantOptions);
    center = std::make_unique<WatchedCenter>(options);
    return *center;
}

void RequestsTest::open(const QString& url, tessary::PPCenter::openURLSource source)
{
    center->openURL(url, std::nullopt, source);
    drain();
}

std::optional<QString> RequestsTest::keyOf(const TestPane& pane)
{
    if (pane.instantiations.isEmpty() || !pane.instantiations.last()) return std::nullopt;
    return pane.instantiations.last()->keyString;
}

} // namespace centertest
