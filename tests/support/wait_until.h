#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Waits for `condition` until `limit` has passed, looking every 50 ms; true once it holds.
inline bool waitUntil(std::chrono::steady_clock::duration limit, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace testsupport
