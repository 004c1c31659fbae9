/*
 * Hands out tickets from a growing counter, where m_holder is the ticket in force and zero means a
 * free gate; the mutex guards these fields but is let go while a caller sleeps.
 */
#include "UpdateGate.h"

#include "tessary/panes/shared/AppLog.h"

namespace tessary {

UpdateGate::UpdateGate(std::chrono::milliseconds timeLimit)
    : m_timeLimit(timeLimit)
{
}

quint64 UpdateGate::acquire()
{
    const auto deadline = lodrin::dispatch::now() + m_timeLimit;
    for (;;) {
        lodrin::dispatch::CancellationToken released;
        quint64 holder = 0;
        {
            std::lock_guard lock(m_mutex);
            if (m_holder == 0) {
                m_holder = ++m_lastTicket;
                m_released = lodrin::dispatch::CancellationToken();
                return m_holder;
            }
            holder = m_holder;
            released = m_released;
        }
        const auto left = deadline - lodrin::dispatch::now();
        if (left > lodrin::dispatch::Duration::zero() && !lodrin::dispatch::sleepFor(left, released)) continue;
        std::lock_guard lock(m_mutex);
        // The gate may have been released or passed on before this lock was taken. Only the holder
        // seen earlier may be displaced: if ticket 4 was seen and 5 holds now, the loop starts
        // over.
        if (m_holder != holder) continue;
        AppLog::shared().error(QStringLiteral("The previous index write did not finish in time; going on without it"));
        m_holder = ++m_lastTicket;
        m_released = lodrin::dispatch::CancellationToken();
        return m_holder;
    }
}

void UpdateGate::release(quint64 ticket)
{
    std::lock_guard lock(m_mutex);
    if (m_holder != ticket) {
        AppLog::shared().error(QStringLiteral("An index write finished after its time limit"));
        return;
    }
    m_holder = 0;
    m_released.cancel();
}

} // namespace tessary
