#pragma once

#include "db/connection.h"
#include "role/replication_role.h"
#include "view/replication_view.h"
#include "replication/replicator.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Clock = std::chrono::steady_clock;

// A server as `Endereco` and `Porta` name it (an address list with an empty port).
struct Endpoint {
    std::string endereco;
    std::string porta;
};

// Where one copy of the program finds its servers, and how fast it works.
struct CopySetup {
    std::string program;  // names the copy in the role's row
    std::string account;  // its login on both servers (the password is the account's name)
    Endpoint origin;
    Endpoint destination;
    std::string database;
    replication::RoleTiming timing;
    db::LinkCheck linkCheck;
    db::TimeLimits limits;
    std::chrono::milliseconds interval{300};
    std::chrono::milliseconds pause{0};  // before each change, as the program's own pause
};

// Pairs of sessions of two copies whose first-to-last row writes overlap in time, one line
// each; empty when none do. `windows` holds the rows of
// "SELECT usuario, conexao, MIN(quando), MAX(quando) … GROUP BY usuario, conexao" as the
// test servers' client prints them (a destination trigger logs every row written).
std::string overlappingWriters(const std::string& windows);

// A message-log line of a copy and when it was written.
struct LoggedLine {
    Clock::time_point at;
    std::string text;
};

// A copy of the program on a thread of its own: its own two sessions and engine, a cycle
// every interval as the poll timer runs them, a failed cycle logged as the window logs it.
// Its origin session is opened before the role's own, so the server numbers it lower.
// Stopping ends the cycle at its next record and gives the role up, as "Parar" does.
class RunningCopy {
public:
    explicit RunningCopy(const CopySetup& setup);
    ~RunningCopy();  // stops
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    void stop();
    std::vector<LoggedLine> log() const;
    // The first line from `since` on that `matches`; none yet.
    std::optional<LoggedLine> firstLine(Clock::time_point since,
                                        const std::function<bool(const std::string&)>& matches) const;
    int cycles() const { return cycles_; }

private:
    class View;
    void run();

    std::unique_ptr<db::Connection> origem_;
    std::unique_ptr<db::Connection> destino_;
    std::unique_ptr<replication::Replicator> replicator_;
    std::atomic<bool> stopping_{false};
    std::unique_ptr<View> view_;
    std::chrono::milliseconds interval_;
    std::atomic<int> cycles_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

// True for the message-log text of a session lost on a dead link.
bool saysConnectionLost(const std::string& line);

}  // namespace testsupport
