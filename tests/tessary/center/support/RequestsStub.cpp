// Temporary stand-in for the request half of the pane center, until it is built: just enough of each
// operation for the start-up tests (list changes, lookups, selection by identifier).
#include "tessary/center/PPCenter.h"

#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/PersonalityBundle.h"

namespace tessary {

void PPCenter::setPane(const SettingsBundleRef& bundle, bool available, QList<SettingsBundleRef>& in)
{
    registerBundle(bundle);
    const auto sameID = [&](const SettingsBundleRef& pane) { return pane->identifier == bundle->identifier; };
    if (available) {
        if (std::none_of(in.cbegin(), in.cend(), sameID)) in.append(bundle);
    } else {
        in.removeIf(sameID);
        sidebarServices().clearBundle(bundle->identifier);
    }
}

void PPCenter::addPanes(const QList<SettingsBundleRef>& panes)
{
    QList<SettingsBundleRef> list = availablePanes.get();
    for (const auto& pane : panes)
        setPane(pane, true, list);
    availablePanes = list;
}

void PPCenter::updateSidebar(const QList<SidebarItem>& items, const QString& identifier, bool)
{
    const auto host = std::dynamic_pointer_cast<PPExtensionBundle>(ppBundleMap.value(identifier));
    if (!host) return;
    QList<SettingsBundleRef> list = availablePanes.get();
    for (const auto& item : items) {
        const QString key = identifier + QLatin1Char('*') + item.uuid;
        if (ppBundleMap.contains(key)) continue;
        auto pane = std::make_shared<PersonalityBundle>(host, item);
        if (ppDisabledBundleMap.contains(identifier)) pane->isDisabled = true;
        registerBundle(pane);
        list.append(pane);
    }
    availablePanes = list;
}

void PPCenter::updateSidebar(const SettingsBundleRef&) { }

void PPCenter::prefPaneAvailabilityChanged(const QString& identifier, bool available)
{
    if (const auto pane = ppBundleMap.value(identifier)) setPane(pane, available);
}

void PPCenter::setPane(const SettingsBundleRef& bundle, bool available)
{
    QList<SettingsBundleRef> list = availablePanes.get();
    if (available) {
        if (!list.contains(bundle)) list.append(bundle);
    } else {
        list.removeAll(bundle);
    }
    availablePanes = list;
}

bool PPCenter::isSelectable(const QString& identifier)
{
    return !ppDisabledBundleMap.contains(identifier);
}

SettingsBundleRef PPCenter::bundleForURLScheme(const QString&) const
{
    return nullptr;
}

SettingsBundleRef PPCenter::bundle(const std::optional<QString>& identifier, bool prefixMatch)
{
    if (!identifier) return nullptr;
    if (prefixMatch) {
        for (auto it = ppBundleMap.cbegin(); it != ppBundleMap.cend(); ++it) {
            if (identifier->startsWith(it.key()) && !it.key().contains(QLatin1Char(':'))) return it.value();
        }
    }
    return ppBundleMap.value(*identifier);
}

SettingsBundleRef PPCenter::bundleHostingLegacyID(const QString&) const
{
    return nullptr;
}

void PPCenter::makeInitialBundle() { }

void PPCenter::popNavigationStack(const SettingsBundleRef&) { }

void PPCenter::select(const std::optional<QString>& bundleID, const OpenBundleArgumentsRef&)
{
    if (bundleID && (ppBundleMap.contains(*bundleID) || embeddedBundles.contains(*bundleID)))
        selectedBundleID = bundleID;
}

SettingsBundleRef PPCenter::availablePane(const SettingsBundleRef& bundle) const
{
    if (!bundle) return nullptr;
    const auto list = availablePanes.get();
    for (const auto& pane : list) {
        if (pane->identifier == bundle->identifier) return pane;
    }
    for (const auto& pane : list) {
        if (bundle->identifier.startsWith(pane->identifier + QLatin1Char('*'))) return pane;
    }
    return embeddedBundles.value(bundle->identifier);
}

void PPCenter::openURL(const QUrl& url, const std::optional<KEDescCodable>& passThruParams, openURLSource source)
{
    if (!sidebarIsReady) {
        pendingOpenURL = PendingOpenURL { url, source, passThruParams };
        return;
    }
    mainTask([this] { pendingOpenURL.reset(); });
}

void PPCenter::load(const SettingsBundleRef&, const OpenBundleArgumentsRef&) { }

void PPCenter::showWindowIfReady(bool force)
{
    if (!sidebarIsReady) {
        showWindowWhenSidebarIsReady = true;
        return;
    }
    auto& signal = WindowManager::shared().openWindowSignal;
    if (!signal.get() || force) {
        signal = !signal.get();
        showWindowWhenSidebarIsReady.reset();
    }
}

void PPCenter::bundleDidBeginHosting(const SettingsBundleRef& bundle)
{
    showWindowIfReady(true);
    if (!finishedExtendedAppLaunch.get()) {
        finishedExtendedAppLaunch = true;
        if (initPersonalityExtensions && initConditionalExtensions) {
            mainTask([this, p = initPersonalityExtensions, c = initConditionalExtensions] { delayedInit(p, c); });
        }
    }
    if (currentBundle && currentBundle->identifier.startsWith(bundle->identifier)) setCurrentBundleFinal(currentBundle);
}

void PPCenter::navigationStackDidChange(const SettingsBundleRef& bundle)
{
    navigationStackDidChangeSubject.send(bundle);
}

void PPCenter::installDidFinish(const QString&, const QString&) { }
void PPCenter::openInstalledPane(const QString&, const QString&) { }
void PPCenter::indexLegacyPanes(const QList<SettingsBundleRef>&) { }

} // namespace tessary

namespace tessary {
void PPCenter::bundleDidFailToInstantiate(const SettingsBundleRef&, const QString&) { }
} // namespace tessary
