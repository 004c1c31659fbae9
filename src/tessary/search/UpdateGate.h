#pragma once
// One index write at a time, without letting a lost write block the rest for good.
//
// A write takes the gate before it starts (acquire) and gives it back when the index confirms it
// (release). acquire() waits while another write holds the gate, at most the time limit on the
// dispatch clock; a holder that outlives the limit is logged and the gate passes to the next write.
// Its late release then changes nothing (it is logged too), so two writes never hold the gate at once
// through a stale release.
//
// acquire() blocks its thread: call it on a worker (the update queue), never on the main thread.
// release() may come from any thread.
#include "lodrin/core/dispatch/Dispatch.h"

#include <QtGlobal>

#include <chrono>
#include <mutex>

namespace tessary {

class UpdateGate {
public:
    explicit UpdateGate(std::chrono::milliseconds timeLimit);

    // The ticket of the write that now holds the gate.
    quint64 acquire();
    void release(quint64 ticket);

private:
    const std::chrono::milliseconds m_timeLimit;
    std::mutex m_mutex;
    quint64 m_holder = 0;
    quint64 m_lastTicket = 0;
    // Cancelled when the holder releases, to wake the waiter.
    lodrin::dispatch::CancellationToken m_released;
};

} // namespace tessary
