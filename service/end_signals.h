#pragma once

#include <chrono>

namespace service {

// SIGTERM and SIGINT ask the service to end. Their handler only writes one byte into a
// pipe that nobody drains, so "end requested" is simply "the pipe holds a byte": safe to
// ask from anywhere, and something to wait on.
class EndSignals {
public:
    // Installs the handlers; one instance per process.
    EndSignals();
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    bool requested() const;
    // Sleeps for `duration`, or less when an end is requested meanwhile.
    void waitFor(std::chrono::milliseconds duration) const;
    // Readable once an end is requested, for an event loop to watch.
    int readDescriptor() const { return readEnd_; }

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

}  // namespace service
