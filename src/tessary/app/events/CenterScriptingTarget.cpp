/*
 * Answers scripting queries straight from the pane center's present state; no pane list is kept
 * between calls. One list, built by scriptablePanes(), stands behind panes(), anchors() and
 * select(), so a pane that scripts cannot list is also unknown to the other two. Selection then
 * passes through the center's own checks before it is reported to the analytics. Questions about
 * the window go to the optional callbacks, and an absent one answers false.
 */
#include "CenterScriptingTarget.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/search/TessarySearchItem.h"
#include "tessary/services/Services.h"

#include <algorithm>

namespace tessary {

namespace {

// Compared as a prefix, so identifiers that merely begin with this text are left out too.
const QString kFollowUpPane = QStringLiteral("com.kelvane.FollowUpSettings.FollowUpSettingsExtension");

QStringList extensionAnchorNames(const lodrin::extensions::SettingsExtension& extension)
{
    const auto items = searchItems(extension);
    if (!items) {
        AppLog::shared().error(QStringLiteral("No searchItems for ") + extension.description());
        return {};
    }
    QStringList names;
    for (const TessarySearchItem& item : items->items) {
        // Normalizing comes before the duplicates are removed: "e" with a combining acute accent
        // and the precomposed letter become one name.
        if (const auto& anchor = item.searchItem.searchAnchor())
            names.append(anchor->normalized(QString::NormalizationForm_C));
    }
    names.removeDuplicates();
    // QString's own comparison goes by UTF-16 units and would put U+1F600 (first unit D83D) before
    // U+FF21; as UCS-4 the order follows the code points.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return names;
}

} // namespace

CenterScriptingTarget::CenterScriptingTarget(PPCenter& center, Options options)
    : m_center(center)
    , m_options(std::move(options))
{
}

QStringList CenterScriptingTarget::anchorNames(const SettingsBundle& pane)
{
    if (const auto* extension = pane.searchItemsExtension()) return extensionAnchorNames(*extension);
    return {};
}

QList<std::shared_ptr<SettingsBundle>> CenterScriptingTarget::scriptablePanes() const
{
    QList<SettingsBundleRef> panes;
    for (const SettingsBundleRef& pane : m_center.availablePanes().get()) {
        if (!pane || pane->identifier.startsWith(kFollowUpPane)) continue;
        panes.append(pane);
        // Hosting is followed one level deep, and a hosted identifier without an embedded pane is
        // skipped silently.
        for (const QString& hosted : pane->hostedBundles().value_or(QStringList())) {
            if (const auto embedded = m_center.embeddedBundles().value(hosted)) panes.append(embedded);
        }
    }
    return panes;
}

SettingsBundleRef CenterScriptingTarget::scriptablePane(const QString& identifier) const
{
    for (const SettingsBundleRef& pane : scriptablePanes()) {
        if (pane->identifier == identifier) return pane;
    }
    return nullptr;
}

bool CenterScriptingTarget::hasSettingsWindow() const
{
    return m_options.hasSettingsWindow && m_options.hasSettingsWindow();
}

QList<ScriptingTarget::Pane> CenterScriptingTarget::panes() const
{
    QList<Pane> panes;
    for (const SettingsBundleRef& pane : scriptablePanes())
        panes.append({ pane->identifier, pane->iconLabel().get() });
    return panes;
}

std::optional<QString> CenterScriptingTarget::currentPane() const
{
    // The center names a pane loaded once its instantiation is done; until then it is the one loading.
    if (auto loading = m_center.loadingBundleID()) return loading;
    if (!m_center.currentBundle()) return std::nullopt;
    return m_center.currentBundle()->identifier;
}

bool CenterScriptingTarget::isPaneShown() const
{
    // Without its initial pane the window shows none until one is chosen: nothing to wait for.
    return m_center.currentBundleFinal().get() != nullptr || m_center.initialPaneMissing().get();
}

// Either of the two values that isPaneShown() reads can end the wait, so both are observed. The
// callback carries no value and also runs for a null pane: the caller has to ask isPaneShown()
// again.
lodrin::reactive::Cancellable CenterScriptingTarget::observePaneShown(std::function<void()> changed)
{
    if (m_options.paneWanted) m_options.paneWanted();
    auto shown = std::make_shared<lodrin::reactive::Cancellable>(
        m_center.currentBundleFinal().sink([changed](const SettingsBundleRef&) { changed(); }));
    auto missing = std::make_shared<lodrin::reactive::Cancellable>(
        m_center.initialPaneMissing().sink([changed](bool) { changed(); }));
    // The closure shares ownership of both subscriptions, so cancelling the one handle ends both.
    return lodrin::reactive::Cancellable([shown, missing] {
        shown->cancel();
        missing->cancel();
    });
}

std::optional<QStringList> CenterScriptingTarget::anchors(const QString& pane) const
{
    const SettingsBundleRef found = scriptablePane(pane);
    // No value means an unknown pane; a known pane without anchors gives an empty list.
    if (!found) return std::nullopt;
    return anchorNames(*found);
}

ScriptingTarget::Selection CenterScriptingTarget::select(const QString& pane, const std::optional<QString>& anchor)
{
    if (!scriptablePane(pane)) return Selection::noSuchPane;
    if (!m_center.isSelectable(pane)) return Selection::notSelectable;
    const OpenBundleArgumentsRef arguments = anchor ? std::make_shared<OpenBundleArguments>(anchor) : nullptr;
    // The center can still refuse here; that is answered like a pane that is turned off, and no
    // navigation is recorded.
    if (!m_center.selectBundle(pane, arguments)) return Selection::notSelectable;
    // A request of another program, like a link.
    analyticsServices().recordNavigation(NavigationMethods::openViaURL, pane);
    return Selection::selected;
}

bool CenterScriptingTarget::isSheetPresented() const
{
    return m_options.isSheetPresented && m_options.isSheetPresented();
}

} // namespace tessary
