// SXIndexer: the query of the sidebar's search field, and its hits.
#include "SXIndexer.h"

#include "SearchLog.h"

#include "tessary/panes/shared/AppLog.h"

namespace tessary {

using lodrin::search::FoundItem;
using lodrin::search::QueryEnd;
using lodrin::search::SearchQuery;

QString SXItem::description() const
{
    return QStringLiteral("SXItem: ") + id + QStringLiteral(" anchor:") + optionalDescription(anchor)
        + QStringLiteral(" title:'") + title + QLatin1Char('\'');
}

// Copies the hit first, because the overload below empties the one it is given, and the caller's
// `found` has to stay intact.
std::optional<SXItem> SXItem::from(const FoundItem& found)
{
    return from(FoundItem(found));
}

// For "a.b*title*x" the first star is at 3 and the next at 9, so mid(4, 5) gives the anchor
// "title" and the id becomes "a.b". Without a second star, the length -1 takes everything after
// the first one.
std::optional<SXItem> SXItem::from(FoundItem&& found)
{
    if (!found.title) return std::nullopt;
    QString& identifier = found.uniqueIdentifier;
    const qsizetype star = identifier.indexOf(QLatin1Char('*'));
    if (star >= 0) {
        const qsizetype next = identifier.indexOf(QLatin1Char('*'), star + 1);
        // Taken before the truncation below, which cuts this part off the same string.
        QString anchor = identifier.mid(star + 1, next < 0 ? -1 : next - star - 1);
        // The pane identifier keeps the identifier's own text (no copy).
        identifier.truncate(star);
        return SXItem { std::move(identifier), std::move(anchor), std::move(*found.title), std::nullopt, std::nullopt };
    }
    // Only an identifier without a star gets here, so a URL on a starred entry is ignored and its
    // thumbnail fields stay unset.
    if (!found.url) return std::nullopt;
    return SXItem { found.url->toString(), std::nullopt, std::move(*found.title),
        std::move(found.thumbnailBundleIdentifier), std::move(found.thumbnailContentType) };
}

namespace {

// What the sidebar's field finds: entries whose title or keywords have a word that begins with the text.
// The sidebar's hits (SXItem) need only some of the attributes; other askers get them all.
SearchQuery searchQuery(const QString& text, bool forSidebar)
{
    SearchQuery query;
    query.text = text;
    // SXItem has no place for the domain, so only other askers have it fetched.
    query.fetchDomainIdentifier = !forSidebar;
    query.matchAttributes = { QString::fromLatin1(SXIndexer::keywordsAttributeName),
        QString::fromLatin1(lodrin::search::attribute::title) };
    query.fetchAttributes
        = { QString::fromLatin1(lodrin::search::attribute::title), QString::fromLatin1(lodrin::search::attribute::url),
              QString::fromLatin1(lodrin::search::attribute::thumbnailBundleIdentifier),
              QString::fromLatin1(lodrin::search::attribute::thumbnailContentType) };
    if (!forSidebar) {
        query.fetchAttributes << QString::fromLatin1(lodrin::search::attribute::displayName)
                              << QString::fromLatin1(lodrin::search::attribute::contentDescription);
    }
    return query;
}

} // namespace

void SXIndexer::search(const QString& partialString, ResultHandler handler)
{
    // Shared by both callbacks: the parts gather here until the end callback hands them over in
    // one call. After a cancel the end callback is not run, so what was gathered goes away with
    // the callbacks.
    auto results = std::make_shared<QList<SXItem>>();
    startSearch(
        partialString,
        [results](QList<SXItem>&& hits) {
            // The first part is taken over whole, so a search answered in one part copies no list.
            if (results->isEmpty())
                *results = std::move(hits);
            else
                results->append(std::move(hits));
        },
        [results, handler = std::move(handler)] {
            if (handler) handler(*results);
        });
}

void SXIndexer::searchInParts(const QString& partialString, ResultHandler onHits, std::function<void()> onEnd)
{
    startSearch(
        partialString,
        [onHits = std::move(onHits)](QList<SXItem>&& hits) {
            if (onHits) onHits(hits);
        },
        std::move(onEnd));
}

void SXIndexer::startSearch(
    const QString& partialString, std::function<void(QList<SXItem>&& hits)> onHits, std::function<void()> onEnd)
{
    logWithPrivateText(lodrin::log::Level::Debug, QStringLiteral("Looking for: "), partialString);
    // Held from the cancel until the new handle is stored, so that cancelSearchQuery() finds
    // either the old query or the new one, not a moment between them.
    std::lock_guard lock(m_queryMutex);
    // The query before this one delivers nothing more once cancel() has returned; its completion
    // still ends its signpost interval.
    if (m_query) m_query->cancel();
    if (partialString.isEmpty()) {
        if (onEnd) onEnd();
        return;
    }

    // Begun before the query starts, because the completion below captures the function that ends
    // it.
    auto endInterval = AppLog::shared().beginInterval(SignpostType::search, QStringLiteral("Search query start."));

    m_query = m_index.startQuery(
        searchQuery(partialString, true),
        [onHits = std::move(onHits)](QList<FoundItem>& batch) {
            // Takes the texts out of the batch, so its entries must not be read after this loop.
            // Hits that SXItem::from() refuses are left out, and a batch with none left makes no
            // call.
            QList<SXItem> hits;
            hits.reserve(batch.size());
            for (FoundItem& found : batch) {
                if (auto item = SXItem::from(std::move(found))) hits.append(std::move(*item));
            }
            if (!hits.isEmpty()) onHits(std::move(hits));
        },
        [onEnd = std::move(onEnd), endInterval](const QueryEnd& end) {
            // Ends the interval but skips onEnd, which is how a cancelled search stays silent
            // towards its caller.
            if (end.cancelled) {
                endInterval(QStringLiteral("Search query cancelled."));
                return;
            }
            // A failure still goes on to onEnd, so if the index fails after delivering 3 usable
            // hits, the handler of search() gets those 3 and only the log tells of the error.
            endInterval(end.error ? QStringLiteral("Search query end ") + end.error->description() + QLatin1Char('.')
                                  : QStringLiteral("Search query end."));
            if (onEnd) onEnd();
            AppLog::shared().log(QStringLiteral("Query complete"));
        });
}

void SXIndexer::cancelSearchQuery()
{
    AppLog::shared().log(QString());
    std::lock_guard lock(m_queryMutex);
    if (!m_query) return;
    m_query->cancel();
    // With the handle dropped, a second call returns early at the check above.
    m_query.reset();
}

// Touches neither m_query nor its mutex, which is why it runs beside the sidebar's query and
// leaves cancelling to the holder of the returned handle.
lodrin::search::QueryHandle SXIndexer::query(const QString& text, FoundHandler handler) const
{
    auto found = std::make_shared<QList<FoundItem>>();
    return m_index.startQuery(
        searchQuery(text, false), [found](const QList<FoundItem>& batch) { found->append(batch); },
        [found, handler = std::move(handler)](const QueryEnd& end) {
            if (end.cancelled) return;
            // Unlike the sidebar's search, a failed query drops the parts already found: the
            // handler sees a complete result or nothing.
            if (end.error) {
                AppLog::shared().error(
                    QStringLiteral("Search query end ") + end.error->description() + QLatin1Char('.'));
                return;
            }
            if (handler) handler(*found);
        });
}

} // namespace tessary
