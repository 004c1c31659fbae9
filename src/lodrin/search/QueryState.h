#pragma once
// The shared state of one running query (internal to the index).
#include "lodrin/search/SearchIndex.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace lodrin::search {

struct QueryHandle::State {
    BatchHandler onBatch;
    QueryCompletion onCompletion;
    // Held while a batch or the completion is being delivered, so that cancel() can wait for it.
    std::mutex delivery;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> finished { false };
    // The thread delivering right now; a cancel() from inside a handler must not wait for itself.
    std::atomic<std::thread::id> deliveringThread {};
    int delivered = 0;

    // Delivers a batch unless the query was cancelled; false when it was (before or during).
    bool deliver(QList<FoundItem>& batch);
    // Calls the completion once; later calls do nothing.
    void complete(QueryEnd end);
};

} // namespace lodrin::search
