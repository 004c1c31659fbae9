#pragma once
// The sidebar model's fixture (a real pane center on a temporary root, a manual clock) with what the
// dock menu's tests add: a dock-menu cache in the temporary home, an installed desktop entry of the
// test's own, the refresh notifications this process posted, and a reader of desktop entries.
#include "SidebarFixture.h"

#include "DesktopEntry.h"

#include "tessary/app/dock/MenuCache.h"

#include "lodrin/core/notify/Notify.h"

#include <QHash>
#include <QString>

#include <memory>

using testsupport::DesktopEntry;
using testsupport::readDesktopEntry;

class DockMenuTest : public sidebartest::SidebarTest {
protected:
    DockMenuTest();

    QString cacheHome() const { return root.home() + "/.cache"; }
    // A cache over a folder (the cache home by default) that looks for the installed entry in the
    // test's own folder.
    tessary::MenuCache& makeMenuCache(const QString& folder = {});
    // Installs a desktop entry of Tessary where the cache looks for it; answers its path.
    QString installEntry(const QString& text);

    // Waits until this process has posted at least `count` refresh notifications.
    bool waitForRefreshes(int count);
    // The refresh notifications of this process, once every one posted so far has arrived.
    int settledRefreshes();

    std::unique_ptr<tessary::MenuCache> menuCache;

private:
    QString m_installed;
    int m_refreshes = 0;
    int m_markers = 0;
    lodrin::notify::Observation m_refreshObserver;
    lodrin::notify::Observation m_markerObserver;
};
