#pragma once
// IndexSearchQuery: the sidebar's search query (services/SidebarSearchQuery.h) over the application's
// search indexer. The application installs one over the shared indexer at start-up.
//
// Main thread, except where a method says otherwise.
#include "tessary/search/SXIndexer.h"
#include "tessary/services/SidebarSearchQuery.h"

namespace tessary {

// The query of an indexer (SXIndexer::shared() when none is given, created on first use).
class IndexSearchQuery final : public SidebarSearchQuery {
public:
    explicit IndexSearchQuery(SXIndexer* indexer = nullptr)
        : m_indexer(indexer)
    {
    }
    void search(const QString& text, Handler handler) override;
    void searchInParts(const QString& text, Handler onHits, EndHandler onEnd) override;
    // Nothing to cancel before the first search (and no reason to make the shared indexer for it).
    void cancelSearchQuery() override;

private:
    SXIndexer& indexer() { return m_indexer ? *m_indexer : SXIndexer::shared(); }
    SXIndexer* m_indexer;
    bool m_searched = false;
};

} // namespace tessary
