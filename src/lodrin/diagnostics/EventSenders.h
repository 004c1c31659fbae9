#pragma once
// The platform's two diagnostics sinks, both local:
//
// - AnalyticsEventSender takes usage-analytics events: a name and a dictionary of string keys to
//   strings, Booleans, integers or doubles. The local sender appends them to the store
//   "analytics-events.jsonl" as {"event": name, "payload": {...}, "time": ...}.
// - EventStreamSource is the sending end of one named stream of the on-device event-stream store.
//   The local source appends each record to "<stream>.jsonl" as {"stream": name, "record": {...},
//   "time": ...}.
//
// Neither returns anything or reports a failure to its caller. While recording is off
// (isRecordingEnabled()), nothing is written. Both do blocking file I/O on the caller's thread and
// are thread-safe: send from a worker (the analytics actor), not from the main thread.
#include "EventStore.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace lodrin::diagnostics {

class AnalyticsEventSender {
public:
    virtual ~AnalyticsEventSender() = default;
    virtual void sendEvent(const QString& name, const QVariantMap& payload) = 0;

    // The process's local sender.
    static AnalyticsEventSender& local();
};

class LocalAnalyticsEventSender final : public AnalyticsEventSender {
public:
    explicit LocalAnalyticsEventSender(StoreLimits limits = {});
    void sendEvent(const QString& name, const QVariantMap& payload) override;
    const EventStore& store() const { return m_store; }

private:
    EventStore m_store;
};

class EventStreamSource {
public:
    virtual ~EventStreamSource() = default;
    virtual void send(const QJsonObject& record) = 0;
};

class LocalEventStreamSource final : public EventStreamSource {
public:
    // `stream` is the stream's dotted name, e.g. "Tessary.SearchTerms".
    explicit LocalEventStreamSource(const QString& stream, StoreLimits limits = {});
    void send(const QJsonObject& record) override;
    const QString& stream() const { return m_stream; }
    const EventStore& store() const { return m_store; }

private:
    QString m_stream;
    EventStore m_store;
};

// The process's source of a named stream, made on first use and kept for the process.
EventStreamSource& streamSource(const QString& stream);

// Records of the stream "Tessary.SearchTerms".
struct ClickedResultRecord {
    QString bundleIDWithAnchor;
    QString searchResultTitle;
    qint64 index = 0;

    QJsonObject toJson() const;
    friend bool operator==(const ClickedResultRecord&, const ClickedResultRecord&) = default;
};

struct SearchTermsRecord {
    QString searchTerm;
    QList<ClickedResultRecord> searchResultsClickedOn;

    QJsonObject toJson() const;
};

} // namespace lodrin::diagnostics
