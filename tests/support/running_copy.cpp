/*
 * Runs a replicator on a worker thread over two sessions of its own, cycle after cycle, until it
 * is told to stop. The worker writes time-stamped lines into a view and the test's thread reads
 * copies of them, so the log has its own lock. One atomic stop flag is shared by the cycle loop
 * and the view; stopping sets it, wakes both possible waits and then joins. Two free functions
 * judge the text that such runs leave behind.
 */
#include "support/running_copy.h"

#include <sstream>

namespace testsupport {

class RunningCopy::View : public replication::ReplicationView {
public:
    explicit View(const std::atomic<bool>& stopping) : stopping_(stopping) {}

    void appendLog(const QString& line) override
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({Clock::now(), line.toStdString()});
    }
    void setStatus(replication::StatusLine, const QString&) override {}
    void processEvents() override {}
    void pause(std::chrono::milliseconds duration) override
    {
        // The flag is tested before waiting, so a pause asked for after the stop returns at once.
        std::unique_lock lock(pauseMutex_);
        paused_.wait_for(lock, duration, [this] { return stopping_.load(); });
    }
    void wake()
    {
        {
            // The flag is set under another mutex, so passing through this one closes a gap: a
            // pausing thread has either yet to test the flag or is already waiting. Without it the
            // notification could fall between test and wait, and the pause would last its full
            // duration.
            const std::lock_guard lock(pauseMutex_);
        }
        paused_.notify_all();
    }
    bool endRequested() const override { return stopping_; }

    std::vector<LoggedLine> lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    const std::atomic<bool>& stopping_;
    mutable std::mutex mutex_;
    std::mutex pauseMutex_;
    std::condition_variable paused_;
    std::vector<LoggedLine> lines_;
};

namespace {

std::unique_ptr<db::Connection> sessionTo(const CopySetup& setup, const Endpoint& server, const char* name)
{
    auto connection = std::make_unique<db::Connection>(name, REPLICADOR_TEST_MYSQL_LIBRARY);
    connection->configure({.endereco = server.endereco,
                           .porta = server.porta,
                           .banco = setup.database,
                           .usuario = setup.account,
                           .senha = setup.account});
    connection->setTimeLimits(setup.limits);
    connection->setLinkCheck(setup.linkCheck);
    return connection;
}

}  // namespace

RunningCopy::RunningCopy(const CopySetup& setup)
    : origem_(sessionTo(setup, setup.origin, "Origem")),
      destino_(sessionTo(setup, setup.destination, "Destino")),
      replicator_(std::make_unique<replication::Replicator>(*origem_, *destino_, setup.program)),
      view_(std::make_unique<View>(stopping_)),
      interval_(setup.interval)
{
    replicator_->role().setTiming(setup.timing);
    destino_->setServerStatementLimit(setup.timing.writeBound);
    replicator_->setPause(setup.pause);
    try {
        origem_->open();
    } catch (const std::exception& error) {
        view_->appendLog(QString::fromUtf8(error.what()));  // the first cycle tries again
    }
    // Started last, since run() uses the sessions, replicator and view prepared above.
    thread_ = std::thread([this] { run(); });
}

RunningCopy::~RunningCopy() { stop(); }

void RunningCopy::stop()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex run() waits with, so the wake-up cannot slip in between its test of
        // the flag and its sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    view_->wake();
    // Lets the destructor call stop() again after an explicit stop.
    if (thread_.joinable())
        thread_.join();
}

void RunningCopy::run()
{
    while (!stopping_) {
        try {
            replicator_->runCycle(*view_);
        } catch (const std::exception& error) {
            view_->appendLog(QString::fromUtf8(error.what()));
        }
        // Failed cycles count too.
        ++cycles_;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, interval_, [this] { return stopping_.load(); });
    }
    // Done on the worker after its last cycle, so stop() returns only once this call has ended.
    replicator_->releaseRole();
}

std::vector<LoggedLine> RunningCopy::log() const { return view_->lines(); }

std::optional<LoggedLine> RunningCopy::firstLine(Clock::time_point since,
                                                 const std::function<bool(const std::string&)>& matches) const
{
    // Searches a copy, oldest line first, so `matches` runs without the log's lock held.
    for (const LoggedLine& line : view_->lines())
        if (line.at >= since && matches(line.text))
            return line;
    return std::nullopt;
}

bool saysConnectionLost(const std::string& line)
{
    // A TLS session whose peer went away shows as a TLS failure.
    for (const char* words :
         {"Lost connection", "gone away", "was lost", "Connection timed out", "TLS/SSL error: unexpected eof"})
        if (line.find(words) != std::string::npos)
            return true;
    return false;
}

std::string overlappingWriters(const std::string& windowRows)
{
    struct Window {
        std::string user, session, first, last;
    };
    std::istringstream rows(windowRows);
    std::vector<Window> windows;
    for (std::string line; std::getline(rows, line);) {
        std::istringstream fields(line);
        Window window;
        std::getline(fields, window.user, '\t');
        std::getline(fields, window.session, '\t');
        std::getline(fields, window.first, '\t');
        std::getline(fields, window.last, '\t');
        windows.push_back(window);
    }
    std::string overlaps;
    // Ordering by user reports a pair once and skips two sessions of the same user. Both ends are
    // inclusive: 10:00:01 to 10:00:05 overlaps 10:00:05 to 10:00:09. Times are compared as text,
    // which needs a fixed-width format with the largest unit first.
    for (const Window& one : windows)
        for (const Window& other : windows)
            if (one.user < other.user && one.first <= other.last && other.first <= one.last)
                overlaps += one.user + "/" + one.session + " [" + one.first + ", " + one.last + "] and " + other.user +
                            "/" + other.session + " [" + other.first + ", " + other.last + "]\n";
    return overlaps;
}

}  // namespace testsupport
