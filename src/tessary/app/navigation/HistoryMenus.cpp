// The back and forward menus of the history: their rows, each row's icon, and the jumps.
#include "HistoryManager.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/PPExtensionBundle.h"

#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/Icons.h"

#include <QAction>
#include <QMenu>

namespace tessary {

namespace {

using Source = HistoryMenuIcon::Source;

const QString familyPaneIdentifier = QStringLiteral("com.kelvane.Family-Settings.extension");

// A pane's published icon: a real path (it begins with "/") is an image file, anything else a content
// type.
QIcon iconOf(const QString& descriptor)
{
    if (descriptor.startsWith(QLatin1Char('/'))) return lodrin::ui::iconForFile(descriptor);
    return lodrin::ui::iconForContentType(descriptor);
}

// A null icon yields the default value with Source::none, so menuIcon() can test the icon and go
// on to its next rule, and a result without an icon does not name a source.
HistoryMenuIcon make(Source source, const QIcon& icon)
{
    if (icon.isNull()) return {};
    return HistoryMenuIcon { source, icon };
}

} // namespace

// Collects rows outward from the current entry, which is itself in neither menu. With 5 entries
// and index 2, back gives entries 1 and 0, forward gives 3 and 4.
QList<HistoryManager::MenuRow> HistoryManager::historyMenu(bool forward) const
{
    QList<MenuRow> rows;
    auto add = [&](qsizetype i) {
        const HistoryItemRef& item = m_history[i];
        rows.append(MenuRow { item, item->navigationTitle, menuIcon(*item) });
    };
    if (forward) {
        for (qsizetype i = std::max<qsizetype>(m_currentIndex + 1, 0); i < m_history.size(); ++i)
            add(i);
    } else if (m_currentIndex >= 0 && m_currentIndex <= m_history.size()) {
        // An index equal to the size is accepted above, because the walk starts one below it and
        // stays inside the list.
        for (qsizetype i = m_currentIndex - 1; i >= 0; --i)
            add(i);
    }
    return rows;
}

void HistoryManager::fillHistoryMenu(QMenu* menu, bool forward)
{
    // Queued panes are recorded before the rows are built, and also when there is no menu;
    // otherwise the rows would be counted from an outdated current entry.
    recordPanesShown();
    if (!menu) return;
    for (const MenuRow& row : historyMenu(forward)) {
        // Titles come from the panes: shown as written ("Users & Groups").
        QAction* action = menu->addAction(row.icon.icon, lodrin::ui::literalText(row.title));
        // The action holds the entry, not its position, as the list can change while the menu is
        // open. With the menu as context object the connection ends with the menu, and the guard
        // covers a manager that ends first.
        QObject::connect(action, &QAction::triggered, menu, m_lifetime.guarded([this, forward, item = row.item](bool) {
            if (forward) {
                jumpForward(item);
            } else {
                jumpBack(item);
            }
        }));
    }
}

void HistoryManager::jumpBack(const HistoryItemRef& item)
{
    recordPanesShown();
    // At index 0 there is nothing behind, and the search below would start from -1, which
    // lastIndexOf() takes as the last element, so an entry outside the way back could match.
    if (m_currentIndex < 1 || m_currentIndex >= m_history.size()) return;
    const qsizetype index = m_history.lastIndexOf(item, m_currentIndex - 1);
    // An entry that has left the list gives -1 and the click does nothing. One that cannot be
    // opened is dropped by jumpTo(), and unlike step() no further entry is tried.
    if (index >= 0) jumpTo(index);
}

void HistoryManager::jumpForward(const HistoryItemRef& item)
{
    recordPanesShown();
    if (m_currentIndex < 0 || m_currentIndex >= m_history.size() - 1) return;
    // Searches from just after the current entry, so an entry that is now current or behind is not
    // found.
    const qsizetype index = m_history.indexOf(item, m_currentIndex + 1);
    if (index >= 0) jumpTo(index);
}

HistoryMenuIcon HistoryManager::menuIcon(const HistoryItem& item) const
{
    const std::optional<HistorySidebar::Row> row = m_sidebar.row(item.bundleID);
    // The host is null without a row or without the row's bundle, so a non-null host also proves
    // that row can be dereferenced below.
    const SettingsBundleRef host = row && row->bundle ? row->bundle->personalityHost() : nullptr;
    const bool familyMember = host && host->identifier == familyPaneIdentifier;

    // The Family pane's members and the account pane's rows show their row's icon (the person's picture,
    // else the host's icon), as the sidebar does.
    if (host && (familyMember || row->isKelvaneID)) {
        // An empty row icon does not end the search here; the token and the entry's own icon are
        // tried next.
        if (HistoryMenuIcon icon = make(Source::rowIcon, m_sidebar.rowIcon(row->id)); !icon.icon.isNull()) return icon;
    }
    if (HistoryMenuIcon icon = make(Source::tokenImage, item.navigationISIcon()); !icon.icon.isNull()) return icon;
    if (HistoryMenuIcon icon = make(Source::navigationIcon, item.navigationIcon(m_center, m_sidebar));
        !icon.icon.isNull())
        return icon;
    if (item.token && item.token->icon) {
        if (HistoryMenuIcon icon = make(Source::tokenType, iconOf(*item.token->icon)); !icon.icon.isNull()) return icon;
    }
    if (row) {
        // The row icon of such a member was already tried at the top and was empty, so asking
        // again would gain nothing.
        if (familyMember) return {};
        if (row->bundle) return make(Source::rowIcon, m_sidebar.rowIcon(row->id));
        // A row without a bundle may still have a registered pane. If that comes from an
        // extension, its icon path decides alone: without a path the result is empty and the row
        // icon is not tried.
        const SettingsBundleRef registered = m_center.ppBundleMap().value(row->id);
        if (registered && registered->extensionBundlePath()) {
            const lodrin::extensions::SettingsExtension* extension = registered->searchItemsExtension();
            const std::optional<QString> iconPath = extension ? extension->iconPath() : std::nullopt;
            return make(Source::registeredPaneIcon, iconPath ? iconOf(*iconPath) : QIcon());
        }
        return make(Source::rowIcon, m_sidebar.rowIcon(row->id));
    }
    // Reached only when the sidebar has no row for the entry.
    const SettingsBundleRef embedded = m_center.embeddedBundles().value(item.bundleID);
    if (embedded && embedded->isIcon().get()) return make(Source::embeddedPaneIcon, iconOf(*embedded->isIcon().get()));
    return {};
}

} // namespace tessary
