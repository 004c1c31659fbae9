/*
 * Hands each search and its handlers on to the indexer, setting m_searched first so that a later
 * cancel is let through to it.
 */
#include "IndexSearchQuery.h"

namespace tessary {

void IndexSearchQuery::search(const QString& text, Handler handler)
{
    m_searched = true;
    indexer().search(text, std::move(handler));
}

void IndexSearchQuery::searchInParts(const QString& text, Handler onHits, EndHandler onEnd)
{
    m_searched = true;
    indexer().searchInParts(text, std::move(onHits), std::move(onEnd));
}

void IndexSearchQuery::cancelSearchQuery()
{
    if (m_searched) indexer().cancelSearchQuery();
}

} // namespace tessary
