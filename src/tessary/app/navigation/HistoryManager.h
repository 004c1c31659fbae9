#pragma once
// HistoryManager: the back and forward history of the places the user visited - panes, pages inside
// extension panes (navigation tokens) and subpane scenes - for the window's Back and Forward (the
// toolbar's buttons with their menus, the View menu's commands) and for the panes (HistoryServices,
// installed while it lives).
//
// Recording. A visit is recorded when the pane center shows a pane (currentBundleFinal(); a pane with a
// subpane open is not), in a later turn of the main queue but before any later step or menu, and when
// an extension reports a change of its navigation stack (appendToHistory()). What a report adds
// (appendToHistory()): the same page again with the index at the end replaces the last entry; a
// pane's root page after its entry without a token replaces that entry; a report of the entry at the
// index adds nothing; anything else is appended, dropping the entries ahead of the index. The list
// keeps at most Options::maximumEntries, dropping the oldest.
//
// Moving. goBack(), goForward() and the menus' jumps change the index and the pending flags, then
// open the entry at the index (loadItemAtCurrentIndex()). Until the pane shows the entry the history
// is loading: it waits for that entry (targetItem()) and records nothing. Loading ends when the pane
// reports the entry, and also when the pane center refuses to select its pane, when the subpane
// cannot be opened, when another pane is shown, or after Options::loadTimeLimit - so the history
// never stops recording. An entry whose pane is no longer there is not opened: a step passes over it
// and removes it.
//
// Published flags. canGoBack() and canGoForward() are what the window shows. Steps change only the
// pending flags; the published ones follow when the pane is shown (at once when the entry belongs to
// the pane already shown). Recording and removing set both.
//
// Removing. Entries of panes that leave the pane center's available panes (and are not embedded in a
// container pane) go; an extension may remove the entries of some of its paths. A removal also drops
// an entry that repeats its neighbour's place.
//
// Main thread. The menus are in HistoryMenus.cpp.
#include "HistoryItem.h"
#include "WindowHistory.h"
#include "tessary/services/HistorySidebar.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/dispatch/Lifetime.h"
#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/extensions/NavigationToken.h"

#include <QIcon>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QMenu;

namespace tessary {

class PPCenter;

// Where a row of the history menus takes its icon from: the first rule that gives one.
struct HistoryMenuIcon {
    enum class Source {
        none,
        // The token's icon data.
        tokenImage,
        // The entry's navigationIcon().
        navigationIcon,
        // The token's icon text taken as a content type.
        tokenType,
        // The sidebar row's own icon (first of all for a personality pane of the Family pane or of the
        // account pane).
        rowIcon,
        // The icon of the extension registered under the row's identifier (a row without a pane).
        registeredPaneIcon,
        // The icon of a pane embedded in a container pane (no row of its own).
        embeddedPaneIcon,
    };
    Source source = Source::none;
    QIcon icon;
};

class HistoryManager : public lodrin::reactive::ObservableObject, public WindowHistory {
public:
    template <class T> using Published = lodrin::reactive::Published<T>;

    struct Options {
        // How long a step waits for the pane to show its entry before recording visits again.
        lodrin::dispatch::Duration loadTimeLimit = std::chrono::seconds(10);
        // The most entries kept.
        qsizetype maximumEntries = 100;
    };

    // One row of a history menu.
    struct MenuRow {
        HistoryItemRef item;
        QString title;
        HistoryMenuIcon icon;
    };

    // The process-wide history over the shared pane center and the installed sidebar, made on first
    // use and kept for the process.
    static HistoryManager& shared();

    HistoryManager(PPCenter& center, HistorySidebar& sidebar);
    HistoryManager(PPCenter& center, HistorySidebar& sidebar, Options options);
    ~HistoryManager() override;
    HistoryManager(const HistoryManager&) = delete;
    HistoryManager& operator=(const HistoryManager&) = delete;

    // WindowHistory
    const Published<bool>& canGoBack() const override { return m_canGoBack; }
    const Published<bool>& canGoForward() const override { return m_canGoForward; }
    void goBack() override;
    void goForward() override;
    void fillHistoryMenu(QMenu* menu, bool forward) override;

    bool canGoBackPending() const { return m_canGoBackPending; }
    bool canGoForwardPending() const { return m_canGoForwardPending; }
    // Oldest first.
    const QList<HistoryItemRef>& history() const { return m_history; }
    // The index of the current entry; 0 when the list is empty.
    qsizetype currentIndex() const { return m_currentIndex; }
    // The entry a step is opening; null when the history records visits.
    const HistoryItemRef& targetItem() const { return m_targetItem; }

    // Recording.
    void append(const HistoryItemRef& item);
    void appendToHistory(const SettingsBundleRef& bundle, const std::optional<QString>& personality,
        const std::optional<lodrin::extensions::NavigationToken>& token);
    // Opens the entry at the index (the steps call it).
    void loadItemAtCurrentIndex();
    // Ends the loading, if any: visits are recorded again.
    void clearTargetItem();

    // Removes the entries of a pane (a personality's of it): every one without paths (none), else
    // those whose token is at one of the paths.
    void removeNavigationPathsFromHistory(const QString& bundleID, const std::optional<QString>& personality,
        const std::optional<QList<lodrin::extensions::SettingsNavigationPath>>& paths);
    // The paths of the pane's entries (a personality's of it), oldest first, repeats included.
    QList<lodrin::extensions::SettingsNavigationPath> navigationPaths(
        const QString& bundleID, const std::optional<QString>& personality) const;

    // Menus (HistoryMenus.cpp). The rows of the way back (forward false) or forward, nearest first.
    QList<MenuRow> historyMenu(bool forward) const;
    // The action of a back-menu or forward-menu row: the entry becomes current and is opened; the
    // entries passed over are not. Nothing when the entry is no longer in that direction.
    void jumpBack(const HistoryItemRef& item);
    void jumpForward(const HistoryItemRef& item);
    // Where a menu row takes its icon from.
    HistoryMenuIcon menuIcon(const HistoryItem& item) const;

private:
    class Services;

    // The key of a visit: the pane's identifier, or "<identifier>*<personality>".
    static QString key(const QString& bundleID, const std::optional<QString>& personality);
    // Records the panes the pane center has shown since the last call, in the order shown.
    void recordPanesShown();
    void paneShown(const SettingsBundleRef& pane);
    void prune(const QList<SettingsBundleRef>& panes);
    void setTargetItem(const HistoryItemRef& item);
    void publishPendingFlags();
    // Sets the published and pending flags from the index.
    void updateFlags();
    // Whether the entry can be opened: its pane (a subpane's parent and supplying extension, a
    // follow-up entry's row) is still there.
    bool canLoad(const HistoryItem& item) const;
    // The pane a step opens for an ordinary entry; none for a follow-up entry whose pane is not
    // registered (its row opens it).
    SettingsBundleRef paneOf(const HistoryItem& item) const;
    // Removes the entries that `remove` picks, and each entry that repeats the place of the entry
    // kept before it, and moves the index back by the entries removed up to it. The key and the paths
    // name the removal in the log.
    void removeEntries(
        const std::function<bool(const HistoryItem&)>& remove, const QString& removedKey, const QString& pathsText);
    // Removes an entry that can no longer be opened.
    void dropUnreachable(const HistoryItemRef& item);
    // Back (-1) or forward (+1), passing over entries that can no longer be opened.
    void step(qsizetype direction);
    // Makes the entry at `index` current and opens it; false, with the entry removed, when it can no
    // longer be opened.
    bool jumpTo(qsizetype index);
    // Makes the entry at `index` current and opens it.
    void moveTo(qsizetype index);

    PPCenter& m_center;
    HistorySidebar& m_sidebar;
    const Options m_options;

    bool m_canGoBackPending = false;
    Published<bool> m_canGoBack { *this, false };
    bool m_canGoForwardPending = false;
    Published<bool> m_canGoForward { *this, false };
    HistoryItemRef m_targetItem;
    QList<SettingsBundleRef> m_panesShownToRecord;
    QList<HistoryItemRef> m_history;
    qsizetype m_currentIndex = 0;

    lodrin::dispatch::Timer m_loadTimer;
    std::unique_ptr<Services> m_services;
    lodrin::reactive::CancellableSet m_cancellables;
    lodrin::dispatch::Lifetime m_lifetime;
};

} // namespace tessary
