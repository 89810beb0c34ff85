#include "db/connection.h"
#include "db/statement.h"
#include "service/end_deadline.h"
#include "service/end_signals.h"
#include "support/connections.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include <pthread.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// SIGTERM kept away from the calling thread for as long as it lives, so that a blocked
// statement there is not ended by the signal itself.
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

}  // namespace

// A service asked to end while a server takes its statement and never answers: the sessions
// are cut after the grace, and the statement fails at once as a lost connection instead of
// holding the service for its five-minute read limit.
TEST(EndDeadline, CutsTheSessionsOfAServiceThatDoesNotEndInTime)
{
    auto& server = testsupport::TestServers::instance().destination();
    auto connection = testsupport::connectionTo(server, "", "Destino");
    connection->setTimeLimits({10s, 300s, 300s});
    connection->open();
    const SigtermElsewhere blocked;
    const service::EndSignals endSignals;
    const service::EndDeadline deadline(endSignals, {connection.get()}, {300ms, 1h});
    server.suspend();
    struct Resume {
        testsupport::MariaDbServer& server;
        ~Resume() { server.resume(); }
    } resume{server};
    std::thread asker([] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
        std::this_thread::sleep_for(500ms);
        kill(getpid(), SIGTERM);
    });
    bool lost = false;
    try {
        db::Statement query(*connection, "qryTeste");
        query.setText("SELECT 1");
        query.open();
    } catch (const db::DbError& error) {
        lost = error.lostConnection();
    }
    asker.join();
    EXPECT_TRUE(endSignals.requested());
    EXPECT_TRUE(lost) << "the statement ended some other way";
    EXPECT_FALSE(connection->connected());
}
