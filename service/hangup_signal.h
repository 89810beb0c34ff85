#pragma once

namespace service {

// SIGHUP asks the service to read its settings again (after the record in progress)
// instead of ending it. Like EndSignals, the handler only writes a byte into a pipe; here
// the pipe is drained once the request has been served, so each SIGHUP counts.
class HangupSignal {
public:
    // Installs the handler; one instance per process.
    HangupSignal();
    ~HangupSignal();
    HangupSignal(const HangupSignal&) = delete;
    HangupSignal& operator=(const HangupSignal&) = delete;

    bool requested() const;
    // Forgets the requests made so far.
    void clear() const;
    // Readable while a request waits, for an event loop to watch.
    int readDescriptor() const { return readEnd_; }

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

}  // namespace service
