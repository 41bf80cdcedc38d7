// Rows a request has received: inserted rows wait in `pending` until the
// request is dispatched, then sit in `delivered` until a reader takes them.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/framework/ymf.h"

struct RequestRows {
    // Delivered rows kept for a reader that does not come: the oldest are
    // dropped beyond this, so a forgotten subscription cannot grow forever.
    // An event subscription lowers it to the agent's event cache size.
    static const size_t kMaxDelivered = 10000;

    std::mutex mutex;
    std::condition_variable arrived;  // signalled on dispatch and on close
    std::vector<std::string> pending;
    std::deque<std::string> delivered;
    size_t maxDelivered = kMaxDelivered;
    long dropped = 0;     // delivered rows lost to maxDelivered since the last read
    bool closed = false;  // no more rows will come; readers stop waiting
};
