// The sidebar's selection: choices made in the lists and the View menu go to the pane center; panes
// the center shows for other reasons move the selection.
#include "SidebarViewModel.h"

#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include <QUrl>

namespace tessary {

namespace {

const QString kOwnScheme = QStringLiteral("x-kelvane.pravell");
const QString kOwnSchemePrefix = QStringLiteral("x-kelvane.pravell:");

CenterLink::Source sourceFor(std::optional<NavigationMethods> method)
{
    if (method == NavigationMethods::viewMenu) return CenterLink::Source::viewMenu;
    if (method == NavigationMethods::typingInSearchField) return CenterLink::Source::search;
    return CenterLink::Source::url;
}

PPSiderbarItemRef firstRow(const QList<PPSiderbarSectionRef>& sections, const QString& id)
{
    for (const auto& section : sections) {
        if (auto row = section->item(id).first) return row;
    }
    return nullptr;
}

} // namespace

PPSiderbarItemRef SidebarViewModel::selectedItem() const
{
    return m_selectedBundleID ? firstRow(m_sidebarList, *m_selectedBundleID) : nullptr;
}

std::optional<QString> SidebarViewModel::sidebarRowID(const QString& selected) const
{
    const QUrl url(selected);
    if (selected.startsWith(kOwnSchemePrefix) && url.isValid()) {
        const QString path = url.path();
        if (const auto container = m_center.containerBundleID(path)) return container;
        const auto row = findSidebarItem(path, true, m_sidebarList);
        return row ? std::optional<QString>(row->id) : std::nullopt;
    }
    const QString pane = bundleIdentifier(selected);
    return m_center.containerBundleID(pane).value_or(pane);
}

std::pair<PPSiderbarItemRef, qsizetype> SidebarViewModel::shownRow(const QString& id) const
{
    qsizetype before = 0;
    for (const auto& section : m_filteredSidebarList) {
        const auto [row, index] = section->item(id);
        if (row) return { row, before + index };
        before += section->rowCount();
    }
    return { nullptr, before };
}

void SidebarViewModel::selectFromSidebar(const std::optional<QString>& bundleID, NavigationMethods navigationMethod)
{
    setSelectedBundleID(bundleID, false, navigationMethod);
    if (m_selectedBundleID) {
        later([navigationMethod, selected = m_selectedBundleID] {
            analyticsServices().recordNavigation(navigationMethod, selected);
        });
    }
    if (navigationMethod == NavigationMethods::typingInSearchField) m_selectedBundleID = bundleID;
}

void SidebarViewModel::clearSearchAndSelect(const std::optional<QString>& bundleID)
{
    m_searchString = QString();
    setSelectedBundleID(bundleID, true, NavigationMethods::viewMenu);
    later([bundleID] { analyticsServices().recordNavigation(NavigationMethods::viewMenu, bundleID); });
}

void SidebarViewModel::selectItem(const QString& withIdentifier)
{
    if (firstRow(m_sidebarList, withIdentifier)) selectFromSidebar(withIdentifier, NavigationMethods::sidebar);
}

void SidebarViewModel::setSelectedBundleID(
    const std::optional<QString>& bundleID, bool withReveal, std::optional<NavigationMethods> navigationMethod)
{
    if (!bundleID || m_selectedBundleID == bundleID) return;
    const QString id = *bundleID;
    const bool fromResults = navigationMethod == NavigationMethods::typingInSearchField;

    // A result that stands for a settings URL opens it.
    if (id.startsWith(kOwnScheme)) {
        const QUrl url(id);
        if (!url.isValid()) return;
        m_center.openURL(id, CenterLink::Source::search);
        const auto [row, position] = shownRow(id);
        if (row && fromResults) {
            later([url, label = row->label(), position] {
                analyticsServices().searchResultSelected(url, label, position);
            });
        }
        return;
    }

    const QString pane = bundleIdentifier(id);
    const QStringList parts = id.split(QLatin1Char('&'));
    const QString anchor = parts.size() > 1 ? parts.at(1) : QString();

    const PPSiderbarItemRef shown = shownRow(pane).first;
    if (!shown) {
        // Not in the list shown (a View-menu entry during a search, a pane not offered yet).
        const QUrl url(kOwnSchemePrefix + pane);
        if (!url.isValid()) return;
        m_center.openURL(kOwnSchemePrefix + pane, sourceFor(navigationMethod));
        return;
    }

    if (fromResults) {
        const auto [chosen, position] = shownRow(id);
        if (chosen && chosen->bundle()) {
            later([paneID = chosen->bundle()->hostIdentifier, label = chosen->label(), position, anchor] {
                analyticsServices().searchResultSelected(paneID, label, position, anchor);
            });
        }
    }

    auto& log = AppLog::shared();
    if (shown->followUpAction) {
        log.log(QStringLiteral("followUpAction: ") + shown->description());
        if (!shown->followUpDirectLoadID) {
            if (shown->personalityUUID) {
                m_followUpActionUUID.send(*shown->personalityUUID);
            } else {
                sendObjectWillChange();
            }
            return;
        }
        const QString direct = *shown->followUpDirectLoadID;
        log.log(QStringLiteral("directLoadID: ") + direct);
        sendObjectWillChange();
        m_selectedBundleID = id;
        if (withReveal) m_scrollTo.send(id);
        m_center.select(direct, nullptr);
        return;
    }

    const std::optional<QString> previous = m_selectedBundleID;
    m_selectedBundleID = id;
    later([this] { sendObjectWillChange(); });
    if (withReveal) m_scrollTo.send(id);

    if (!shown->bundle()) {
        // The row shows what the cache remembered and its pane is not discovered yet: ask for the pane
        // by its identifier; the center keeps the request while start-up runs. A pane that never comes
        // (removed since the cache was written) leaves the selection where it was.
        QString url = kOwnSchemePrefix + pane;
        if (!anchor.isEmpty()) url += QLatin1Char('?') + anchor;
        m_choiceAwaitingPane = id;
        m_center.openURL(url, sourceFor(navigationMethod),
            m_lifetime.guarded([this, id, previous](const std::optional<QString>& refusal) {
                if (m_choiceAwaitingPane == id) m_choiceAwaitingPane.reset();
                // Unless another choice was made meanwhile.
                if (!refusal || m_selectedBundleID != id) return;
                AppLog::shared().error(QStringLiteral("Cannot open the row ") + id + QStringLiteral(": ") + *refusal);
                m_selectedBundleID = previous;
                sendObjectWillChange();
            }));
        return;
    }
    auto arguments = std::make_shared<OpenBundleArguments>(anchor);
    if (!m_center.select(shown->bundle()->identifier, arguments)) {
        later([this, previous] {
            m_selectedBundleID = previous;
            sendObjectWillChange();
        });
    }
}

void SidebarViewModel::followShownPane(const SettingsBundleRef& pane)
{
    if (!pane) return;
    PPSiderbarItemRef row = firstRow(m_sidebarList, pane->identifier);
    if (!row) {
        const auto container = m_center.containerBundleID(pane->identifier);
        if (!container) return;
        row = firstRow(m_sidebarList, *container);
        if (!row) return;
    }
    // The follow-up row that opened the pane stays selected.
    if (const auto selected = selectedItem(); selected && selected->followUpAction && selected->followUpDirectLoadID) {
        const QString& direct = *selected->followUpDirectLoadID;
        if (direct == row->id || m_center.containerBundleID(direct) == row->id) return;
    }

    const auto asked = m_center.selectedBundleID();
    if (!asked) return;
    // Search results may show a row of the pane's own where the sidebar shows its container's.
    const PPSiderbarItemRef own = shownRow(pane->identifier).first;
    const QString target = own ? own->id : row->id;
    if (m_selectedBundleID == target) return;
    // A search result chosen for the pane (a place in it, a settings URL) stays selected.
    if (m_selectedBundleID && *m_selectedBundleID != row->id && sidebarRowID(*m_selectedBundleID) == row->id) return;
    if (*asked != row->id && m_center.containerBundleID(*asked) != row->id) return;

    // Also while a search shows results that leave the pane out: its row is selected once they go.
    sendObjectWillChange();
    m_selectedBundleID = target;
    m_scrollTo.send(target);
}

void SidebarViewModel::followHistoryNavigation(const QString& identifier)
{
    const PPSiderbarItemRef row = firstRow(m_sidebarList, identifier);
    if (!row || m_searchString.get().isEmpty() || m_selectedBundleID == row->id) return;
    sendObjectWillChange();
    m_selectedBundleID = row->id;
    m_scrollTo.send(row->id);
}

} // namespace tessary
