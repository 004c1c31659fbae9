/*
 * Writes analytics events and stream records to local stores, each sender owning the store of one
 * file. Every send asks for the recording setting again and then wraps its data in a small
 * envelope, to which the store adds the time. Shared senders are created on first use and never
 * deleted, so references to them stay valid.
 */
#include "EventSenders.h"

#include "DiagnosticsSettings.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>

#include <mutex>

namespace lodrin::diagnostics {

AnalyticsEventSender& AnalyticsEventSender::local()
{
    static auto* sender = new LocalAnalyticsEventSender; // lives for the process
    return *sender;
}

LocalAnalyticsEventSender::LocalAnalyticsEventSender(StoreLimits limits)
    : m_store(QStringLiteral("analytics-events.jsonl"), limits)
{
}

void LocalAnalyticsEventSender::sendEvent(const QString& name, const QVariantMap& payload)
{
    if (!isRecordingEnabled()) return;
    m_store.append(
        { { QStringLiteral("event"), name }, { QStringLiteral("payload"), QJsonObject::fromVariantMap(payload) } });
}

// The stream name becomes the file name: "Tessary.SearchTerms" writes to
// "Tessary.SearchTerms.jsonl". A name with a slash or a leading dot is refused by the store at
// each append, not here.
LocalEventStreamSource::LocalEventStreamSource(const QString& stream, StoreLimits limits)
    : m_stream(stream)
    , m_store(stream + QStringLiteral(".jsonl"), limits)
{
}

void LocalEventStreamSource::send(const QJsonObject& record)
{
    if (!isRecordingEnabled()) return;
    m_store.append({ { QStringLiteral("stream"), m_stream }, { QStringLiteral("record"), record } });
}

EventStreamSource& streamSource(const QString& stream)
{
    static std::mutex mutex;
    static auto* sources = new QHash<QString, LocalEventStreamSource*>; // kept for the process
    std::lock_guard lock(mutex);
    // A reference to the slot itself, null for a new name, so the assignment below fills the
    // table.
    auto*& source = (*sources)[stream];
    if (!source) source = new LocalEventStreamSource(stream);
    return *source;
}

QJsonObject ClickedResultRecord::toJson() const
{
    return { { QStringLiteral("bundleIDWithAnchor"), bundleIDWithAnchor },
        { QStringLiteral("searchResultTitle"), searchResultTitle }, { QStringLiteral("index"), index } };
}

QJsonObject SearchTermsRecord::toJson() const
{
    // Without clicks this stays an empty array, so the key is always present.
    QJsonArray clicked;
    for (const auto& result : searchResultsClickedOn)
        clicked.append(result.toJson());
    return { { QStringLiteral("searchTerm"), searchTerm }, { QStringLiteral("searchResultsClickedOn"), clicked } };
}

} // namespace lodrin::diagnostics
