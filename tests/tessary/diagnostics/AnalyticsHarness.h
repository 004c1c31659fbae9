/*
 * Feeds an Analytics actor with in-memory sinks and switchable settings, so that a test can call
 * it, move the time and read back what it sent. Calls on the actor take effect by the next settle;
 * advance settles on both sides of the time step. The sinks lock around each access, since the
 * actor may write from another thread than the test's.
 */
#pragma once
// An Analytics actor on a manual clock whose events and search-term records are kept in memory.
#include "tessary/diagnostics/Analytics.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/diagnostics/EventSenders.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>

#include <chrono>
#include <memory>
#include <mutex>

namespace testsupport {

class RecordingSender final : public lodrin::diagnostics::AnalyticsEventSender {
public:
    void sendEvent(const QString& name, const QVariantMap& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.append({ name, payload });
    }
    QList<QPair<QString, QVariantMap>> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    QList<QVariantMap> payloads(const QString& name) const
    {
        // No lock is taken here: events() locks and returns a copy, and locking the non-recursive
        // mutex twice would deadlock.
        QList<QVariantMap> result;
        for (const auto& [event, payload] : events()) {
            if (event == name) result.append(payload);
        }
        return result;
    }

private:
    mutable std::mutex m_mutex;
    QList<QPair<QString, QVariantMap>> m_events;
};

class RecordingStream final : public lodrin::diagnostics::EventStreamSource {
public:
    void send(const QJsonObject& record) override
    {
        std::lock_guard lock(m_mutex);
        m_records.append(record);
    }
    QList<QJsonObject> records() const
    {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

private:
    mutable std::mutex m_mutex;
    QList<QJsonObject> m_records;
};

struct AnalyticsHarness {
    AnalyticsHarness()
    {
        tessary::Analytics::Options options;
        options.sender = &sender;
        options.searchTerms = &stream;
        // Read through this at the time of the call, so a test can change either setting between
        // two reports.
        options.usesLegacyWidth = [this] { return legacyWidth; };
        options.includesThirdPartyIdentifiers = [this] { return thirdPartyAllowed; };
        analytics = std::make_unique<tessary::Analytics>(options);
    }
    ~AnalyticsHarness()
    {
        // Work still queued runs while the sender and the stream it writes to exist.
        settle();
        analytics.reset();
    }

    // Lets the actor and the main queue run until both are idle.
    void settle() const
    {
        // Work can hop between the actor and the main queue, so one pass of each may leave some
        // behind; the number of rounds is fixed.
        for (int round = 0; round < 4; ++round) {
            analytics->sync();
            lodrin::dispatch::drainMainQueue();
        }
    }
    void advance(double seconds)
    {
        // Timers asked for by earlier calls must be set before the clock moves, or they would
        // count from the later time.
        settle();
        clock.advance(std::chrono::duration_cast<lodrin::dispatch::Duration>(std::chrono::duration<double>(seconds)));
        settle();
    }

    lodrin::dispatch::ManualClock clock; // before the actor: its timers belong to this clock
    RecordingSender sender;
    RecordingStream stream;
    bool legacyWidth = false;
    bool thirdPartyAllowed = false;
    std::unique_ptr<tessary::Analytics> analytics;
};

} // namespace testsupport
