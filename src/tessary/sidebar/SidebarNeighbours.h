#pragma once
// What the sidebar model uses of its neighbours, each behind a narrow interface so that it can be
// built and tested before they exist:
//
//   SidebarSearchQuery  the search index's query (the application's SXIndexer)
//   FollowUpService     the platform's follow-up service, which owns the follow-up pane's items
//   DockMenuCache       the dock menu's cache of the View-menu entries (the application shell's)
//
// The usage analytics are the pane model's AnalyticsServices. Each interface here has a default,
// named below, until an implementation is installed. Installing passes no ownership; uninstall
// (install nullptr) before the object goes.
//
// Main thread, except where a method says otherwise.
#include "tessary/search/SXIndexer.h"
#include "tessary/services/Services.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tessary {

struct ViewMenuItem;

class SidebarSearchQuery {
public:
    using Handler = std::function<void(const QList<SXItem>& hits)>;
    virtual ~SidebarSearchQuery() = default;
    // Cancels the query before it, then looks the text up; the handler runs once with every hit, on
    // any thread (an empty text: at once, with none). A cancelled query never calls its handler.
    virtual void search(const QString& text, Handler handler) = 0;
    virtual void cancelSearchQuery() = 0;
};

class FollowUpService {
public:
    virtual ~FollowUpService() = default;
    // Whether the follow-up item of a sidebar identifier runs a single action instead of opening a pane.
    virtual bool isSingleAction(const QString& sidebarIdentifier) const = 0;
    // The extension identifier a follow-up item loads directly; none when it names none.
    virtual std::optional<QString> extensionIdentifierToLoad(const QString& sidebarIdentifier) const = 0;
    // The follow-up identifier held in a sidebar identifier; none when it holds none.
    virtual std::optional<QString> followUpIdentifier(const QString& sidebarIdentifier) const = 0;
    // Runs the single action of the follow-up item with the uuid, over a window; the completion gets
    // whether it succeeded and the error's text, on a thread of the service's choosing. A service that
    // runs no actions fails each at once.
    using ActionCompletion = std::function<void(bool succeeded, const std::optional<QString>& error)>;
    virtual void runSingleAction(const QString& itemUUID, QWidget* window, ActionCompletion completion)
    {
        (void)itemUUID;
        (void)window;
        completion(false, QStringLiteral("No follow-up service runs the item's action"));
    }
};

class DockMenuCache {
public:
    virtual ~DockMenuCache() = default;
    // The View-menu entries changed (never called with an empty list).
    virtual void update(const QList<ViewMenuItem>& items) = 0;
};

// The query of an indexer (SXIndexer::shared() when none is given, created on first use).
class IndexSearchQuery final : public SidebarSearchQuery {
public:
    explicit IndexSearchQuery(SXIndexer* indexer = nullptr)
        : m_indexer(indexer)
    {
    }
    void search(const QString& text, Handler handler) override
    {
        m_searched = true;
        indexer().search(text, std::move(handler));
    }
    // Nothing to cancel before the first search (and no reason to make the shared indexer for it).
    void cancelSearchQuery() override
    {
        if (m_searched) indexer().cancelSearchQuery();
    }

private:
    SXIndexer& indexer() { return m_indexer ? *m_indexer : SXIndexer::shared(); }
    SXIndexer* m_indexer;
    bool m_searched = false;
};

// The installed implementations; defaults: the shared indexer's query; a follow-up service that
// knows no follow-up items; no dock-menu cache (entries are not kept).
SidebarSearchQuery& sidebarSearchQuery();
FollowUpService& followUpService();
DockMenuCache* dockMenuCache();

void setSidebarSearchQuery(SidebarSearchQuery* query);
void setFollowUpService(FollowUpService* service);
void setDockMenuCache(DockMenuCache* cache);

} // namespace tessary
