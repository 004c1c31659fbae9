#include "lodrin/search/SearchIndex.h"

#include "lodrin/search/LanguagePreference.h"
#include "lodrin/search/QueryState.h"

#include <algorithm>
#include <iterator>

namespace lodrin::search {

std::optional<QString> bestLocalization(const LocalizedString& text, const QStringList& preferredLanguages)
{
    const LanguagePreference languages(preferredLanguages);
    int bestRank = INT_MAX;
    std::optional<QString> best;
    for (auto it = text.constBegin(); it != text.constEnd(); ++it) {
        const int rank = languages.rank(it.key());
        if (!best || rank < bestRank) {
            bestRank = rank;
            best = it.value();
        }
    }
    return best;
}

std::optional<CustomAttributeKey> CustomAttributeKey::create(
    const QString& name, bool searchable, bool searchableByDefault, bool unique, bool multiValued)
{
    // A letter, then up to 63 ASCII letters, digits or underscores. Checked by hand: keys are also made
    // on worker threads while the process ends, after a function-local static would be gone.
    const auto isLetter = [](QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    const bool valid = !name.isEmpty() && name.size() <= 64 && isLetter(name.front())
        && std::all_of(
            name.begin(), name.end(), [&](QChar c) { return isLetter(c) || (c >= u'0' && c <= u'9') || c == u'_'; });
    const QString reserved[] { attribute::title, attribute::displayName, attribute::contentDescription,
        attribute::keywords, attribute::url, attribute::thumbnailBundleIdentifier, attribute::thumbnailContentType };
    if (!valid || std::find(std::begin(reserved), std::end(reserved), name) != std::end(reserved)) return std::nullopt;
    CustomAttributeKey key;
    key.m_name = name;
    key.m_searchable = searchable;
    key.m_searchableByDefault = searchableByDefault;
    key.m_unique = unique;
    key.m_multiValued = multiValued;
    return key;
}

QDateTime distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

QString IndexError::description() const
{
    const char* name = "failed";
    switch (code) {
    case Code::unavailable:
        name = "unavailable";
        break;
    case Code::locked:
        name = "locked";
        break;
    case Code::invalidItem:
        name = "invalid item";
        break;
    case Code::failed:
        break;
    }
    return QStringLiteral("search index %1: %2").arg(QLatin1String(name), message);
}

// -------------------------------------------------------------------------------------------------
// Query handles

bool QueryHandle::State::deliver(QList<FoundItem>& batch)
{
    std::lock_guard lock(delivery);
    if (cancelled.load()) return false;
    deliveringThread = std::this_thread::get_id();
    delivered += static_cast<int>(batch.size());
    if (onBatch) onBatch(batch);
    deliveringThread = std::thread::id();
    return !cancelled.load();
}

void QueryHandle::State::complete(QueryEnd end)
{
    std::lock_guard lock(delivery);
    if (finished.exchange(true)) return;
    end.cancelled = end.cancelled || cancelled.load();
    end.itemCount = delivered;
    deliveringThread = std::this_thread::get_id();
    if (onCompletion) onCompletion(end);
    deliveringThread = std::thread::id();
    // What the handlers hold goes with them.
    onBatch = nullptr;
    onCompletion = nullptr;
}

void QueryHandle::cancel() const
{
    if (!m_state) return;
    // At once, so that the query stops after the batch being delivered instead of racing this call
    // for the next one; then wait for that batch unless it is this thread's.
    m_state->cancelled = true;
    if (m_state->deliveringThread.load() == std::this_thread::get_id()) return;
    std::lock_guard lock(m_state->delivery);
}

bool QueryHandle::isCancelled() const
{
    return m_state && m_state->cancelled.load();
}

bool QueryHandle::isFinished() const
{
    return !m_state || m_state->finished.load();
}

} // namespace lodrin::search
