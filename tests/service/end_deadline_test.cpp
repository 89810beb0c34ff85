#include "db/connection.h"
#include "db/statement.h"
#include "service/end_deadline.h"
#include "service/end_signals.h"
#include "support/connections.h"
#include "support/test_servers.h"
#include "support/unread_statements.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// SIGTERM kept away from the calling thread, and the threads it starts, for as long as it
// lives, so that a blocked statement there is not ended by the signal itself.
class SigtermElsewhere {
public:
    SigtermElsewhere()
    {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, &saved_);
    }
    ~SigtermElsewhere() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

private:
    sigset_t saved_;
};

// SIGTERM as the service gets it from outside: handled on a thread that does not block it.
void askToEnd()
{
    std::thread([] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
        raise(SIGTERM);
    }).join();
}

struct Outcome {
    bool lost = false;
    std::string text = "answered";
    std::chrono::steady_clock::time_point at;
};

}  // namespace

// A service asked to end while a server takes its statement and never answers: the sessions
// are cut once the grace has passed, and the statement fails then as a lost connection
// instead of holding the service for its five-minute read limit.
TEST(EndDeadline, CutsTheSessionsOfAServiceThatDoesNotEndInTime)
{
    constexpr service::EndDeadline::Timing kTiming{300ms, 1h};
    // The deadline looks every 100 ms; a cut session fails its read at once.
    constexpr auto kTolerance = 3s;
    auto& server = testsupport::TestServers::instance().destination();
    auto connection = testsupport::connectionTo(server, "", "Destino");
    constexpr auto kReadLimit = 300s;
    connection->setTimeLimits({10s, kReadLimit, kReadLimit});
    connection->open();
    const SigtermElsewhere blocked;
    const service::EndSignals endSignals;
    const service::EndDeadline deadline(endSignals, {connection.get()}, kTiming);
    // Left last: a statement the cut missed is answered once the server runs again, so the
    // test never waits out the read limit.
    std::future<Outcome> statement;
    server.suspend();
    struct Resume {
        testsupport::MariaDbServer& server;
        ~Resume() { server.resume(); }
    } resume{server};
    statement = std::async(std::launch::async, [&] {
        Outcome outcome;
        try {
            db::Statement query(*connection, "qryTeste");
            query.setText("SELECT 1");
            query.open();
        } catch (const db::DbError& error) {
            outcome.lost = error.lostConnection();
            outcome.text = error.what();
        }
        outcome.at = std::chrono::steady_clock::now();
        return outcome;
    });
    ASSERT_TRUE(testsupport::waitUntil(10s, [&] { return testsupport::statementWaitsAt(server.port()); }))
        << "the statement never reached the server";

    const auto asked = std::chrono::steady_clock::now();
    askToEnd();
    const bool endedInTime = statement.wait_for(kTiming.grace + kTolerance) == std::future_status::ready;
    server.resume();
    const Outcome outcome = statement.get();
    EXPECT_TRUE(endedInTime) << "the statement was still blocked " << (kTiming.grace + kTolerance).count()
                             << " ms after SIGTERM (read limit " << kReadLimit.count() << " s)";
    EXPECT_TRUE(endSignals.requested());
    EXPECT_TRUE(outcome.lost) << "the statement ended some other way: " << outcome.text;
    EXPECT_GE(outcome.at - asked, kTiming.grace) << "cut before the grace";
    EXPECT_FALSE(connection->connected());
}
