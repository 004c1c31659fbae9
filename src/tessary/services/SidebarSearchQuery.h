#pragma once
// SidebarSearchQuery: the search index's query as the sidebar model uses it to look up the text of the
// search field.
//
// The application installs the query of its indexer at start-up (Services.h); tests install their own.
//
// Main thread, except where a method says otherwise.
#include "NullService.h"

#include <QList>
#include <QString>

#include <functional>

namespace tessary {

struct SXItem;

class SidebarSearchQuery {
public:
    using Handler = std::function<void(const QList<SXItem>& hits)>;
    virtual ~SidebarSearchQuery() = default;
    // Cancels the query before it, then looks the text up; the handler runs once with every hit, on
    // any thread (an empty text: at once, with none). A cancelled query never calls its handler.
    virtual void search(const QString& text, Handler handler) = 0;
    // The same with the hits as they are found: `onHits` runs for each part of them, in the order
    // found, then `onEnd` once, one call after the other (on any thread). A cancelled query calls
    // neither from then on. Unless a query does better, the hits come as one part.
    using EndHandler = std::function<void()>;
    virtual void searchInParts(const QString& text, Handler onHits, EndHandler onEnd)
    {
        search(text, [onHits = std::move(onHits), onEnd = std::move(onEnd)](const QList<SXItem>& hits) {
            onHits(hits);
            onEnd();
        });
    }
    virtual void cancelSearchQuery() = 0;
};

// Answers while no query is installed: nothing is looked up and no handler is called, as if each
// query were cancelled at once.
class NullSidebarSearchQuery final : public SidebarSearchQuery, private NullService {
public:
    NullSidebarSearchQuery()
        : NullService("SidebarSearchQuery")
    {
    }
    void search(const QString&, Handler) override { reportMissing(); }
    void cancelSearchQuery() override { }
};

} // namespace tessary
