/*
 * Runs the replicadord program as a separate process and checks what it tells the outside world:
 * the --status report and its exit code, the state and metrics files, the log, and the messages to
 * the service manager. Some tests write a state file themselves and run only --status on it. The
 * others start the service against two private database servers and poll until an expected effect
 * shows, because cycles run on the service's own clock. The helper classes before the tests each
 * hold one outside condition (a bound socket, an environment variable, a stopped server, a folder
 * watch) and undo it when their scope ends, so the order of declaration inside a test matters.
 */
#include "service_fixture.h"
#include "service_process.h"
#include "health/replication_state.h"
#include "support/hostile_texts.h"
#include "text/visible_line.h"
#include "support/test_files.h"
#include "support/test_servers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using servicetest::eventually;
namespace fs = std::filesystem;

// A datagram socket standing for the service manager: what replicadord sends to $NOTIFY_SOCKET.
class ManagerSocket {
public:
    // `name`: a path, or '@' and a name in the abstract namespace.
    explicit ManagerSocket(std::string name) : name_(std::move(name))
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The address starts all zero, so a path copied in below is followed by a zero byte
        // without one being written.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name_.data(), name_.size());
        // In Linux's abstract namespace the first byte of the address is zero. The '@' only stands
        // for it in the text form, so it is replaced after the copy while name_ keeps it.
        if (name_[0] == '@')
            address.sun_path[0] = '\0';
        // The length covers the bytes of the name and nothing after them. For an abstract name
        // every byte counts, so passing the whole structure would bind a different name, padded
        // with zeros, that the service could not reach.
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) != 0)
            throw std::runtime_error("cannot bind the manager's socket");
    }
    ~ManagerSocket() { ::close(fd_); }

    // The next message within `timeout`, if any.
    std::optional<std::string> next(std::chrono::milliseconds timeout)
    {
        // poll gives 0 on a timeout and a negative number on an error. Both end as "no message",
        // so a caller sees silence in either case.
        pollfd watched{fd_, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(timeout.count())) <= 0)
            return std::nullopt;
        // One recv takes exactly one datagram, so each message comes out as the service sent it,
        // with no joining or splitting. Anything past 4096 bytes of a single datagram would be
        // dropped.
        char buffer[4096];
        const ssize_t size = ::recv(fd_, buffer, sizeof buffer, 0);
        if (size < 0)
            return std::nullopt;
        std::string message(buffer, static_cast<size_t>(size));
        received.push_back(message);
        return message;
    }

    // Reads messages until one satisfies `wanted`, for at most `timeout`.
    bool waitFor(const std::function<bool(const std::string&)>& wanted, std::chrono::milliseconds timeout)
    {
        // One deadline covers the whole wait. Each unwanted message shortens what is left rather
        // than starting the timeout again, so a steady stream of WATCHDOG=1 cannot keep a wait for
        // another message going forever.
        const auto end = std::chrono::steady_clock::now() + timeout;
        // Messages that do not satisfy `wanted` are consumed and not looked at again by later
        // waits, so a test must wait for messages in the order the service sends them. When less
        // than a millisecond remains the cast gives 0, and poll then looks once without waiting.
        while (std::chrono::steady_clock::now() < end)
            if (const auto message =
                    next(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
                message && wanted(*message))
                return true;
        return false;
    }

    // True when no WATCHDOG=1 arrives for `quiet`.
    bool watchdogSilentFor(std::chrono::milliseconds quiet)
    {
        // Messages already queued count too: a WATCHDOG=1 sent before the call makes the answer
        // false at once. A caller that wants to see the feeding stop has to call this repeatedly,
        // until the older messages are used up.
        return !waitFor([](const std::string& m) { return m == "WATCHDOG=1"; }, quiet);
    }

    // Still carries the leading '@' of an abstract name, which is the form NOTIFY_SOCKET takes.
    const std::string& name() const { return name_; }
    std::vector<std::string> received;

private:
    std::string name_;
    int fd_ = -1;
};

// Sets an environment variable for the processes started while it lives.
class ScopedEnvironment {
public:
    // The value replaces one already set, and the destructor removes the variable rather than
    // putting an earlier value back. Only the pointer to the name is kept, so the name must
    // outlive the object, as a string literal does.
    ScopedEnvironment(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
    ~ScopedEnvironment() { ::unsetenv(name_); }

private:
    const char* name_;
};

// The origin server stopped (SIGSTOP) while it lives: statements on it hang.
class FrozenServer {
public:
    // The destructor resumes the server even when a failed ASSERT leaves the test early. Without
    // that, later tests sharing this server would hang on it. Copying is deleted because the first
    // copy destroyed would resume the server too soon.
    explicit FrozenServer(testsupport::MariaDbServer& server) : server_(server) { server_.suspend(); }
    ~FrozenServer() { server_.resume(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;

private:
    testsupport::MariaDbServer& server_;
};

// What happens to the names in a folder, as inotify tells it: creations, writes and
// renames into it.
class FolderWatch {
public:
    // IN_MOVED_TO reports the final name of a rename, while the other three report work done
    // directly under a name. That difference is what lets a test tell a replaced file from one
    // written in place.
    static constexpr std::uint32_t kWatched = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO;

    // The descriptor does not block, so collect() can read until nothing is left and return. Only
    // events after this constructor are seen, so the watch has to exist before the service starts.
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), kWatched) < 0)
            throw std::runtime_error("cannot watch " + folder.string() + ": " + std::strerror(errno));
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // How many events of `kind` named `name` have arrived so far.
    int count(const std::string& name, std::uint32_t kind)
    {
        // Events are fetched only here, then kept, so a count for the same name and kind can only
        // grow from one call to the next.
        collect();
        int found = 0;
        // `kind` may combine several bits. An event with at least one of them counts once: asking
        // for IN_MOVED_TO | IN_CLOSE_WRITE adds up renames and closes under that name.
        for (const auto& [each, mask] : events_)
            found += each == name && (mask & kind) != 0 ? 1 : 0;
        return found;
    }

private:
    void collect()
    {
        // The buffer is read as inotify_event structures, so it needs their alignment. A read
        // returns only whole events, so none is split between two rounds of the loop.
        alignas(inotify_event) char buffer[64 * 1024];
        // With the queue empty the read fails instead of blocking, and the negative size ends the
        // loop.
        for (ssize_t size; (size = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (const char* at = buffer; at < buffer + size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // A length of 0 means the event carries no file name, so it has nothing that
                // count() could match.
                if (event->len > 0)
                    events_.emplace_back(event->name, event->mask);
                // `len` includes the zero bytes that pad the name, so the step must use it and not
                // the length of the text. For replicador.prom, 15 characters and a zero make 16
                // bytes, and with the 16-byte header the next event starts 32 bytes on.
                at += sizeof(inotify_event) + event->len;
            }
    }

    int fd_;
    std::vector<std::pair<std::string, std::uint32_t>> events_;
};

// Adds the state and metrics files to the fixture's settings and reads them back in three ways:
// through the --status command, parsed from the state file, and as the raw metrics text.
class ServiceHealthTest : public servicetest::ServiceFixture {
protected:
    // The change log has the column `criado` here, which lets a test insert a record dated an hour
    // ago and check the age reported for it.
    ServiceHealthTest() : ServiceFixture(ChangeLog::WithTime) {}

    // No pause between changes; the state and metrics files in the test's folder.
    std::string sections() const override
    {
        // [Estado] comes last on purpose: the `extra` lines of Settings are written after these
        // sections, so limits such as AtrasoMaximo given there fall under [Estado].
        return "[Tempo]\nTempo=15\nPausa=0\n[Estado]\nArquivo=" + stateFile().string() +
               "\nMetricas=" + metricsFile().string() + "\n";
    }

    fs::path stateFile() const { return folder_ / "replicadord.state"; }
    fs::path metricsFile() const { return folder_ / "replicador.prom"; }

    // Starts a second process that reads the same settings as the service. It needs no running
    // service, so a test can put any state on file and see how it is judged.
    testsupport::ProcessResult status(std::vector<std::string> options = {}) const
    {
        std::vector<std::string> command = {SERVICE_PROGRAM, "--settings", settings().string(), "--status"};
        command.insert(command.end(), options.begin(), options.end());
        return testsupport::runProcess(command, {}, 30s);
    }

    replication::ReplicationState stateOnFile() const
    {
        // Text that is not a JSON object parses to an empty object instead of throwing, so a poll
        // can go on to its next try.
        return replication::stateFromJson(
            QJsonDocument::fromJson(QByteArray::fromStdString(testsupport::readFile(stateFile()))).object());
    }

    std::string metrics() const { return testsupport::readFile(metricsFile()); }
};

// The value of one metric in the text, or nothing when it is left out.
std::optional<double> metric(const std::string& text, const std::string& name)
{
    // The name must begin a line and be followed by a space. This keeps out the "# HELP" and "#
    // TYPE" lines, which hold the name further along, and longer names that merely start the same
    // way.
    const std::regex line("(^|\n)" + name + " ([^\n]+)\n");
    std::smatch found;
    if (!std::regex_search(text, found, line))
        return std::nullopt;
    // An empty result differs from 0, and comparing it with == or >= to a number is false. Polls
    // rely on that: they go on waiting while the metric is not there yet.
    return std::stod(found[2]);
}

// Starts from one healthy state, changes a single thing per case and runs --status on it as text
// and as JSON. Both forms must agree on the exit code.
TEST_F(ServiceHealthTest, StatusExitCodesFollowTheStateOnFile)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    replication::ReplicationState healthy;
    healthy.startedAt = now.addSecs(-7200);
    healthy.takenAt = now;
    // The test's own process plays the service here: it is certainly alive, so the check for an
    // ended process passes in all cases but the one that replaces this pid.
    healthy.pid = ::getpid();
    healthy.intervalMs = 20000;
    healthy.lastCycleStarted = now.addSecs(-11);
    // The last cycle ended without failure and counted the backlog, so the three times are equal.
    // Cases that move one of them away from the others describe a failed cycle or a count that is
    // out of date.
    healthy.lastCycleEnded = healthy.lastSuccess = healthy.backlogCountedAt = now.addSecs(-10);
    healthy.backlog = 2;
    healthy.oldestPendingSeconds = 5;
    healthy.role = replication::RoleHolder{"maquina", "replicadord", 42, now.addSecs(-7000), true};
    // Makes a pid that belonged to a real process and no longer does. The child leaves with _exit
    // so that it runs none of the test program's exit handlers, and waitpid collects it, since an
    // uncollected child would still hold its pid.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);

    // `change` alters a copy of the healthy state, and `shown` is a piece of text that must appear
    // in the report, so the right exit code for the wrong reason still fails.
    struct Case {
        const char* what;
        std::function<void(replication::ReplicationState&)> change;
        int exitCode;
        std::string shown;
    };
    // The expected codes show which condition wins: 0 for healthy, even with a backlog of unknown
    // size; 1 for late, failing or without a valid lease; 2 for no recent success, an old state or
    // an ended process; 3 for a copy standing by.
    const Case cases[] = {
        {"healthy", [](auto&) {}, 0, "held by this copy (maquina, replicadord pid 42"},
        {"lag over the limit", [](auto& s) { s.oldestPendingSeconds = 61; }, 1,
         "oldest pending record 61 s old (limit 60 s)"},
        {"a failing record",
         [&](auto& s) {
             s.failing.push_back({"7", "produto", "Key fields are not defined", 5, now, {}});
         },
         1, "id 7, table produto: 5 cycle(s) since"},
        {"no success for the limit",
         [&](auto& s) {
             // The last cycle also failed here, which alone would give 1, as the next case shows.
             // With the last success 400 s ago against a limit of 300 s, the more serious 2 must
             // win.
             s.lastSuccess = now.addSecs(-400);
             s.lastCycleFailure = "Can't connect to server on '127.0.0.1'";
         },
         2, "no cycle ended without failure for 400 s (limit 300 s): Can't connect"},
        {"the last cycle failed, its backlog not counted",
         [&](auto& s) {
             // The last success stays at 10 s ago, well within the limit of 300 s, so a single
             // failed cycle gives 1 and not 2.
             s.lastCycleFailure = "Can't connect to server on '127.0.0.1'";
             s.backlogCountedAt = now.addSecs(-3600);
         },
         1, "the last cycle failed: Can't connect"},
        {"a backlog the last cycle could not count", [&](auto& s) { s.backlogCountedAt = now.addSecs(-3600); }, 0,
         "backlog:           unknown since "},
        {"another copy holds the role",
         [&](auto& s) {
             s.role = replication::RoleHolder{"outra", "replicador", 7, now, false};
         },
         3, "replicadord: standby\n  another copy holds the role: outra, replicador pid 7"},
        // The row names this machine's service, its expiry far beyond any lease: no copy wrote it so.
        {"a forged far-future lease",
         [&](auto& s) { s.role = replication::RoleHolder{"maquina", "replicadord", 1, now, false, 2'300'000'000s}; }, 1,
         "replicadord: degraded\n  no lease: the row names replicadord on maquina, pid 1, since "},
        {"a state nobody writes any more", [&](auto& s) { s.takenAt = now.addSecs(-101); }, 2,
         "the state was written 101 s ago (limit 100 s)"},
        {"the service's process has ended", [&](auto& s) { s.pid = ended; }, 2,
         "the service's process (pid " + std::to_string(ended) + ") has ended"},
    };
    Settings limits;
    // These set the limits of 60 s and 300 s that the expected texts quote. The healthy state
    // keeps within both, with its 5 s and 10 s, while the cases use 61 s and 400 s to pass them.
    limits.extra = "AtrasoMaximo=60\nSemSucessoMaximo=300\n";
    writeSettings(limits);
    for (const Case& each : cases) {
        // A fresh copy for each case keeps one change from leaking into the next.
        replication::ReplicationState state = healthy;
        each.change(state);
        testsupport::writeFile(stateFile(), QJsonDocument(replication::toJson(state)).toJson().toStdString());
        const auto text = status();
        EXPECT_EQ(text.exitCode, each.exitCode) << each.what << "\n" << text.out << text.err;
        EXPECT_NE(text.out.find(each.shown), std::string::npos) << each.what << "\n" << text.out;
        const auto json = status({"--json"});
        EXPECT_EQ(json.exitCode, each.exitCode) << each.what;
        const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
        // The default of -1 matters: without it a missing field would read as 0 and pass for the
        // healthy cases.
        EXPECT_EQ(report.value("exit_code").toInt(-1), each.exitCode) << each.what << "\n" << json.out;
        // No case changes the backlog of 2, so the report must still hand over the number on file,
        // even when the text calls the backlog unknown.
        EXPECT_EQ(report.value("state").toObject().value("backlog_records").toInt(), 2) << json.out;
    }

    // With no state at all the answer is 2, the same as for a service that has stopped, and the
    // message asks about the service instead of naming a limit.
    fs::remove(stateFile());
    const auto missing = status();
    EXPECT_EQ(missing.exitCode, 2) << missing.out;
    EXPECT_NE(missing.out.find("is the service running?"), std::string::npos) << missing.out;
    const auto missingJson = status({"--json"});
    EXPECT_EQ(missingJson.exitCode, 2);
    // The error document has its own shape, with command, exitCode and error at the top level. Its
    // field is exitCode, whereas the report above uses exit_code.
    const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(missingJson.out)).object();
    EXPECT_EQ(error.value("command").toString(), "status") << missingJson.out;
    EXPECT_EQ(error.value("exitCode").toInt(), 2) << missingJson.out;
    EXPECT_NE(error.value("error").toString().indexOf("is the service running?"), -1) << missingJson.out;
}

// Texts of the state that came from a server or a change record reach the terminal as
// one line each, their controls, separators and bidi controls escaped.
TEST_F(ServiceHealthTest, StatusShowsServerAndRecordTextsEscaped)
{
    writeSettings({});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const auto& hostile : testsupport::hostileTexts()) {
        SCOPED_TRACE(hostile.what);
        const QString text = QString::fromStdString(hostile.text);
        // The same text goes into each field that could come from outside: the cycle's failure,
        // the role's host and program, and the failing record's table and error. The checks below
        // then look for each in its own place in the report.
        replication::ReplicationState state;
        state.startedAt = now.addSecs(-60);
        state.lastCycleEnded = now.addSecs(-5);
        state.lastCycleFailure = text;
        state.role = replication::RoleHolder{hostile.text, hostile.text, 42, now.addSecs(-60), false};
        state.failing.push_back({"7", text, text, 2, now, {}});
        testsupport::writeFile(stateFile(), QJsonDocument(replication::toJson(state)).toJson().toStdString());
        const std::string out = status().out;
        EXPECT_NE(out.find("FAILED: " + hostile.shown + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("held by another copy (" + hostile.shown + ", " + hostile.shown + " pid 42"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("id 7, table " + hostile.shown + ": 2 cycle(s) since"), std::string::npos) << out;
        EXPECT_NE(out.find(": " + hostile.shown + "\n"), std::string::npos) << out;
        // Only for a text that escaping changes can the raw form be required to be absent. Where
        // both forms are equal, the checks above have just found it in the output.
        if (hostile.text != hostile.shown) {
            EXPECT_EQ(out.find(hostile.text), std::string::npos) << out;
        }
        // The JSON document holds the same visible forms, not escapes a reader decodes back.
        const auto json = status({"--json"});
        // The comparison is made after parsing, which undoes JSON's own escapes. A control
        // character written merely as a JSON escape would come back raw here and fail to match the
        // visible form.
        const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
        const QJsonObject onFile = report.value("state").toObject();
        const QString shown = QString::fromStdString(hostile.shown);
        EXPECT_EQ(onFile.value("last_cycle_failure").toString(), shown) << json.out;
        EXPECT_EQ(onFile.value("role").toObject().value("host").toString(), shown) << json.out;
        EXPECT_EQ(onFile.value("role").toObject().value("program").toString(), shown) << json.out;
        const QJsonObject failing = onFile.value("failing_records").toArray().at(0).toObject();
        EXPECT_EQ(failing.value("table").toString(), shown) << json.out;
        EXPECT_EQ(failing.value("error").toString(), shown) << json.out;
        // The loop below would pass without checking anything on an empty list, so an empty list
        // must fail first.
        ASSERT_FALSE(report.value("reasons").toArray().isEmpty()) << json.out;
        // Making a text visible a second time must change nothing. If it does, the reason still
        // held a character that should have been escaped.
        for (const QJsonValue& reason : report.value("reasons").toArray())
            EXPECT_EQ(text::visibleLine(reason.toString()), reason.toString()) << json.out;
    }
}

// A forged text of any length shows cut at the bound, in the terminal and in JSON alike,
// with the number of bytes left out.
TEST_F(ServiceHealthTest, StatusCutsAnOverLongTextWithTheBytesLeftOut)
{
    writeSettings({});
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The zero width space takes 3 bytes, so the text has 51860 in all. It stands first so that
    // the check on the beginning of the result shows that a text which is cut is escaped as well.
    const std::string longText = "\u200b" + std::string(51857, 'e');
    replication::ReplicationState state;
    state.startedAt = now.addSecs(-60);
    state.lastCycleEnded = now.addSecs(-5);
    state.lastCycleFailure = QString::fromStdString(longText);
    state.failing.push_back({"7", "produto", QString::fromStdString(longText), 2, now, {}});
    testsupport::writeFile(stateFile(), QJsonDocument(replication::toJson(state)).toJson().toStdString());
    const std::string left = " bytes more)";
    const std::string out = status().out;
    std::istringstream lines(out);
    int cut = 0;
    for (std::string line; std::getline(lines, line);) {
        // The extra 100 bytes leave room for the label and the other words that share a line with
        // the cut text.
        EXPECT_LE(line.size(), text::kLongestShownText + 100) << line.substr(0, 100);
        // The size is compared first because subtracting the 12 characters of `left` from a
        // shorter line would wrap round to a huge position, and compare would throw.
        cut += line.size() > left.size() && line.compare(line.size() - left.size(), left.size(), left) == 0;
    }
    // Two lines carry the long text: the failure of the last cycle and the error of the failing
    // record.
    EXPECT_GE(cut, 2) << out.substr(0, 300);
    const QJsonObject report =
        QJsonDocument::fromJson(QByteArray::fromStdString(status({"--json"}).out)).object().value("state").toObject();
    const QString failure = report.value("last_cycle_failure").toString();
    // The bound holds for the whole text, including the note on the bytes left out that the last
    // check finds at its end.
    EXPECT_LE(failure.toUtf8().size(), static_cast<qsizetype>(text::kLongestShownText));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("\\u200beee"))) << failure.left(40).toStdString();
    EXPECT_TRUE(failure.endsWith(QString::fromStdString(left))) << failure.right(40).toStdString();
}

// Takes the report first from a service that works, then from one whose origin cannot be reached.
// The inner block ends the first service before the settings change and the second one starts.
TEST_F(ServiceHealthTest, StatusOfTheRunningServiceIsHealthyAndFailingWithoutItsOrigin)
{
    addProducts(1, 2);
    {
        auto service = startService();
        // Waiting for an empty backlog as well as two carried changes makes sure the state on file
        // was written after the work was done, so the report that follows is not about a cycle
        // halfway through.
        ASSERT_TRUE(eventually([&] { return stateOnFile().carried == 2 && stateOnFile().backlog == 0; }, 30s))
            << service->log();
        const auto running = status();
        EXPECT_EQ(running.exitCode, 0) << running.out << service->log();
        EXPECT_NE(running.out.find("replicadord: healthy"), std::string::npos) << running.out;
        EXPECT_NE(running.out.find("backlog:           0 record(s)"), std::string::npos) << running.out;
        EXPECT_NE(running.out.find("held by this copy"), std::string::npos) << running.out;
    }

    // Every cycle fails.
    Settings noOrigin;
    noOrigin.originPort = 1;  // nothing listens there
    // A limit of 1 s lets the test see the "no success" verdict quickly. The poll below waits
    // until more than one whole second has passed since the start, so that this limit has been
    // exceeded.
    noOrigin.extra = "SemSucessoMaximo=1\n";
    writeSettings(noOrigin);
    // The state left by the first service is removed, so that the poll and the report can only
    // read what the second one writes.
    fs::remove(stateFile());
    auto service = startService();
    ASSERT_TRUE(eventually(
        [&] {
            const auto state = stateOnFile();
            return state.lastCycleEnded.isValid() && !state.lastCycleFailure.isEmpty() &&
                   state.startedAt.secsTo(QDateTime::currentDateTimeUtc()) > 1;
        },
        30s))
        << service->log();
    const auto failing = status();
    EXPECT_EQ(failing.exitCode, 2) << failing.out << service->log();
    EXPECT_NE(failing.out.find("no cycle ended without failure"), std::string::npos) << failing.out;
    EXPECT_TRUE(service->running());
}

// Under the default TLS setting a server that offers no TLS gets a session in plain text:
// each such session opened is one line naming it and its address: the cycle's, the role's
// own (PAPEL), and every command's, its reading sessions and its role's too. The state and
// the metrics tell it for each side of the cycle, while the side with TLS says nothing.
TEST_F(ServiceHealthTest, ASessionOpenedWithoutTlsIsLoggedOnceAndShownInTheStateAndMetrics)
{
    // A separate server is used because TLS has to be turned off before it starts, and the shared
    // origin must keep its own setup for the other checks.
    testsupport::MariaDbServer plain("plain-origin", folder_ / "plain", "");
    plain.disableTls();
    plain.start();
    // The fixture's tables are on the shared origin, so this server needs its own `produto` and
    // change log. The change log stays empty: the test is about sessions, not about records.
    plain.sql(std::string("CREATE DATABASE ") + kDatabase + "; USE " + kDatabase +
              "; CREATE TABLE produto (codigo INT PRIMARY KEY, nome VARCHAR(40));"
              " CREATE TABLE replicacaodb (id INT AUTO_INCREMENT PRIMARY KEY, tipo CHAR(1), tabela VARCHAR(64),"
              " campo VARCHAR(64), dados VARCHAR(255), campo2 VARCHAR(64), dados2 VARCHAR(255));");
    Settings overrides;
    overrides.originPort = plain.port();
    writeSettings(overrides);
    const std::string address = plain.host() + ":" + std::to_string(plain.port());
    // The full line with its line break is matched, and the ORIGEM and PAPEL forms are counted
    // apart, because the cycle and the role each open a session of their own on the same address.
    const std::string line = "ORIGEM " + address + ": opened without TLS (plain text): the server offers none\n";
    const std::string roleLine = "PAPEL " + address + ": opened without TLS (plain text): the server offers none\n";
    // Hides the fixture's count() for the rest of this test: here it counts how often a text
    // occurs in a log, not the rows of a table.
    const auto count = [](const std::string& log, const std::string& wanted) {
        int found = 0;
        for (std::size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1))
            ++found;
        return found;
    };
    const auto lines = [&](const std::string& log) { return count(log, line); };
    const std::string destinationLine =
        "DESTINO " + destination().host() + ":" + std::to_string(destination().port()) + ": opened without TLS";
    auto service = startService();
    ASSERT_TRUE(eventually([&] { return metric(metrics(), "replicador_origin_plain_text").has_value(); }, 30s))
        << service->log();
    const std::string text = metrics();
    EXPECT_EQ(metric(text, "replicador_origin_plain_text"), 1.0) << text;
    // The side with TLS must report 0, not leave the metric out. A missing value would compare
    // unequal and fail.
    EXPECT_EQ(metric(text, "replicador_destination_plain_text"), 0.0) << text;
    const replication::ReplicationState state = stateOnFile();
    EXPECT_EQ(state.originPlainText, true);
    EXPECT_EQ(state.destinationPlainText, false);
    // The role's session opens at the first cycle.
    ASSERT_TRUE(eventually([&] { return count(service->log(), roleLine) == 1; }, 30s)) << service->log();
    EXPECT_EQ(lines(service->log()), 1) << service->log();
    EXPECT_EQ(service->log().find(destinationLine), std::string::npos) << service->log();

    // The origin's sessions are lost and opened again: one line more for each.
    plain.restart();
    // Both counts are awaited together, since the two sessions are opened again independently.
    // Requiring exactly 2 also catches a service that repeats the line at each cycle instead of at
    // each new session.
    EXPECT_TRUE(eventually([&] { return lines(service->log()) == 2 && count(service->log(), roleLine) == 2; }, 60s))
        << service->log();
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
    // Checked again after the exit, so that a session opened while shutting down would show as a
    // third line.
    EXPECT_EQ(lines(service->log()), 2) << service->log();
    EXPECT_EQ(count(service->log(), roleLine), 2) << service->log();

    // The commands say it on standard error for each session they open on that origin: their
    // own, each reading pair's and the one reading chunk boundaries, and their role's.
    const struct {
        // The number of origin sessions follows --parallel in these rows: 3 gives 4 sessions and 2
        // gives 3, one more than asked for. Only the commands that write, --repair and --load,
        // also open a session for the role.
        std::vector<std::string> options;
        int originSessions;
        int roleSessions;
    } commands[] = {
        {{"--check"}, 1, 0},
        {{"--verify", "--parallel", "3", "produto"}, 4, 0},
        {{"--repair", "--parallel", "2", "produto"}, 3, 1},
        {{"--load", "produto"}, 1, 1},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.options.front());
        std::vector<std::string> command = {SERVICE_PROGRAM, "--settings", settings().string()};
        command.insert(command.end(), c.options.begin(), c.options.end());
        const auto run = testsupport::runProcess(command, {}, 60s);
        EXPECT_EQ(lines(run.err), c.originSessions) << run.out << run.err;
        EXPECT_EQ(count(run.err, roleLine), c.roleSessions) << run.err;
        EXPECT_EQ(run.err.find(destinationLine), std::string::npos) << run.err;
        // Standard output holds the command's report, which another program may read, so the
        // notices must stay on standard error.
        EXPECT_EQ(run.out.find("opened without TLS"), std::string::npos) << "the report is left alone: " << run.out;
    }
}

TEST_F(ServiceHealthTest, MetricsFileAfterCyclesWithAndWithoutFailures)
{
    addProducts(1, 3);
    auto service = startService();
    // The total reaches 3 only after all the added products are carried. Until the file holds this
    // metric the comparison is false and the poll goes on.
    ASSERT_TRUE(eventually([&] { return metric(metrics(), "replicador_changes_carried_total") == 3.0; }, 30s))
        << service->log() << metrics();
    std::string text = metrics();
    EXPECT_EQ(metric(text, "replicador_backlog_records"), 0.0) << text;
    EXPECT_EQ(metric(text, "replicador_changes_failed_total"), 0.0) << text;
    EXPECT_EQ(metric(text, "replicador_failing_records"), 0.0) << text;
    EXPECT_EQ(metric(text, "replicador_role_held"), 1.0) << text;
    EXPECT_EQ(metric(text, "replicador_last_cycle_failed"), 0.0) << text;
    // Nothing pending: the oldest record is 0 s behind, and an alert on the age still sees it.
    EXPECT_EQ(metric(text, "replicador_oldest_pending_seconds"), 0.0) << text;
    const auto lastSuccess = metric(text, "replicador_last_success_timestamp_seconds");
    ASSERT_TRUE(lastSuccess) << text;
    EXPECT_NEAR(*lastSuccess, static_cast<double>(QDateTime::currentSecsSinceEpoch()), 60.0);
    EXPECT_TRUE(metric(text, "replicador_cycle_duration_seconds")) << text;
    // The textfile collector's form: HELP and TYPE before every sample.
    const std::regex sample(R"((^|\n)(replicador_[a-z_]+) [0-9.e+-]+\n)");
    // Goes through the samples actually present instead of a fixed list, so a newly added metric
    // is held to the same form without a change here. A name ending in _total must be declared a
    // counter, and others a gauge.
    for (std::sregex_iterator each(text.begin(), text.end(), sample), end; each != end; ++each) {
        const std::string name = (*each)[2];
        const std::string type = name.ends_with("_total") ? "counter" : "gauge";
        EXPECT_NE(text.find("# HELP " + name + " "), std::string::npos) << name;
        EXPECT_NE(text.find("# TYPE " + name + " " + type + "\n"), std::string::npos) << name;
    }

    // A record that cannot be carried, an hour old.
    destination().sql("CREATE TABLE sem_chave (codigo INT)", kDatabase);
    // The table has a key in the origin but none in the destination, so its record cannot be
    // carried and stays in the change log. Setting `criado` an hour back gives it a known age.
    origin().sql(
        "CREATE TABLE sem_chave (codigo INT PRIMARY KEY); INSERT INTO sem_chave VALUES (1);"
        "INSERT INTO replicacaodb (tipo, tabela, campo, dados, criado)"
        " VALUES ('I', 'sem_chave', 'codigo', '1', CURRENT_TIMESTAMP(3) - INTERVAL 1 HOUR);",
        kDatabase);
    // The single bad record must have failed at least twice, which means it was tried again.
    // Below, the backlog and the failing records are still 1: they count records, while this total
    // counts attempts.
    ASSERT_TRUE(eventually([&] { return metric(metrics(), "replicador_changes_failed_total") >= 2.0; }, 30s))
        << service->log() << metrics();
    text = metrics();
    EXPECT_EQ(metric(text, "replicador_changes_carried_total"), 3.0) << text;
    EXPECT_EQ(metric(text, "replicador_backlog_records"), 1.0) << text;
    EXPECT_EQ(metric(text, "replicador_failing_records"), 1.0) << text;
    EXPECT_EQ(metric(text, "replicador_last_cycle_failed"), 0.0) << "a failing record is no failed cycle: " << text;
    const auto oldest = metric(text, "replicador_oldest_pending_seconds");
    ASSERT_TRUE(oldest) << text;
    // The record starts out 3600 s old and ages while the test runs. The upper bound of 3700 s
    // leaves room for the wait of up to 30 s, yet catches an age that is off by a time zone.
    EXPECT_GE(*oldest, 3600.0);
    EXPECT_LT(*oldest, 3700.0);
    // Looks for leftovers of the write-then-rename step, whose temporary names begin with a dot
    // and the name of the metrics file.
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".replicador.prom"))
            << "temporary file left: " << entry.path();
    // The reader of the metrics file may run as another user, so others need permission to read
    // it.
    EXPECT_EQ(fs::status(metricsFile()).permissions() & fs::perms::others_read, fs::perms::others_read);
}

// A reader (the textfile collector, --status) finds the old file or the new one, never half
// of one: the state and metrics files only ever appear by a rename into place, and are
// never created or written under their own names.
TEST_F(ServiceHealthTest, StateAndMetricsFilesAppearOnlyByARenameIntoPlace)
{
    // Created before the service starts, or the first appearance of each file could be missed.
    FolderWatch watch(folder_);
    addProducts(1, 3);
    auto service = startService();
    const std::vector<std::string> names = {stateFile().filename().string(), metricsFile().filename().string()};
    auto writtenTwice = [&] {
        // Closing a file after writing counts here too, so that a service writing in place also
        // ends the wait and then fails on the precise checks below, not on a timeout. Two writes
        // are needed because only the second one replaces a file that already exists.
        return std::ranges::all_of(
            names, [&](const std::string& name) { return watch.count(name, IN_MOVED_TO | IN_CLOSE_WRITE) >= 2; });
    };
    ASSERT_TRUE(eventually(writtenTwice, 30s)) << service->log();
    // The service is stopped before the counts are taken, so that any files written during the
    // shutdown are judged as well and nothing changes between the checks.
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_GE(watch.count(name, IN_MOVED_TO), 2);
        EXPECT_EQ(watch.count(name, IN_CREATE), 0) << "created under its own name";
        EXPECT_EQ(watch.count(name, IN_MODIFY), 0) << "written in place";
        EXPECT_EQ(watch.count(name, IN_CLOSE_WRITE), 0) << "opened for writing under its own name";
    }
}

TEST_F(ServiceHealthTest, SighupReadsTheSettingsAgainAndTheServiceGoesOn)
{
    // Starting with a wrong password shows that the new settings really took effect: nothing can
    // reach the destination until they are read again.
    writeSettingsWithDestinationPassword("not-the-password");
    addProducts(1, 2);
    auto service = startService();
    ASSERT_TRUE(eventually([&] { return service->log().find("Access denied") != std::string::npos; }, 30s))
        << service->log();

    writeSettings({});
    service->signal(SIGHUP);
    ASSERT_TRUE(eventually([] { return count(destination(), "produto") == 2; }, 30s)) << service->log();
    EXPECT_TRUE(service->running());
    EXPECT_NE(service->log().find("replicadord read its settings again"), std::string::npos) << service->log();

    // Once more, with records in flight: the cycle stops after its record, none is lost.
    addProducts(3, 40);
    // Seeing more than 2 rows means the batch of 38 has begun. The signal is sent at once, to
    // reach the service while the rest is still being carried.
    ASSERT_TRUE(eventually([] { return count(destination(), "produto") > 2; }, 30s)) << service->log();
    service->signal(SIGHUP);
    ASSERT_TRUE(eventually([] { return count(destination(), "produto") == 40; }, 30s)) << service->log();
    // An empty change log together with 40 rows in the destination shows that each record was
    // carried and then removed, with none left behind by the interrupted cycle.
    EXPECT_EQ(count(origin(), "replicacaodb"), 0);
    EXPECT_TRUE(service->running());
    service->signal(SIGTERM);
    EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
}

TEST_F(ServiceHealthTest, TellsTheManagerItIsReadyItsStatusAndFeedsTheWatchdogUntilItHangs)
{
    // Runs once with an abstract name and once with a path, since the service has to build a
    // different address for each.
    for (const std::string& name :
         {"@replicadord-test-" + std::to_string(::getpid()), (folder_ / "notify.socket").string()}) {
        // Bound before the service starts, because a datagram sent to a name nobody has bound is
        // lost and READY=1 would never be seen.
        ManagerSocket manager(name);
        const ScopedEnvironment socket("NOTIFY_SOCKET", manager.name());
        // The value is in microseconds, so this asks for a sign of life within every 0.2 s and
        // keeps the waits below short. It must be set before startService(), as the process takes
        // its environment when it starts.
        const ScopedEnvironment watchdog("WATCHDOG_USEC", "200000");
        addProducts(1, 1);
        auto service = startService();
        ASSERT_TRUE(manager.waitFor([](const std::string& m) { return m == "READY=1"; }, 30s))
            << name << ": " << service->log();
        // The one product has been carried when this arrives, as the status text reports 0
        // pending.
        ASSERT_TRUE(manager.waitFor(
            [](const std::string& m) { return m.starts_with("STATUS=Pendentes: 0; último ciclo sem falha "); }, 30s))
            << name << ": " << service->log();
        ASSERT_TRUE(manager.waitFor([](const std::string& m) { return m == "WATCHDOG=1"; }, 5s)) << name;
        service->signal(SIGTERM);
        EXPECT_EQ(service->waitForExit(10s), 0) << service->log();
        EXPECT_TRUE(manager.waitFor([](const std::string& m) { return m == "STOPPING=1"; }, 5s)) << name;
        // The next round adds product 1 again, so its row must be gone from both servers and the
        // change log empty. This happens after the service has exited, so no cycle sees a
        // half-cleared state.
        origin().sql("DELETE FROM produto; DELETE FROM replicacaodb;", kDatabase);
        destination().sql("DELETE FROM produto;", kDatabase);
    }

    // Fed while idle and while a cycle waits on a server; no longer once nothing moves.
    ManagerSocket manager("@replicadord-hang-" + std::to_string(::getpid()));
    const ScopedEnvironment socket("NOTIFY_SOCKET", manager.name());
    const ScopedEnvironment watchdog("WATCHDOG_USEC", "200000");
    auto service = startService();
    ASSERT_TRUE(manager.waitFor([](const std::string& m) { return m == "READY=1"; }, 30s)) << service->log();
    // One second is five times the 0.2 s period, so a single late message does not look like
    // silence.
    EXPECT_FALSE(manager.watchdogSilentFor(1s)) << "fed while idle";
    {
        // The block limits how long the origin is stopped: its end resumes the server, and the
        // check after it expects the feeding to start again.
        const FrozenServer frozen(origin());
        // The next cycle hangs in its first statement; 3 s later the feeding stops.
        ASSERT_TRUE(eventually([&] { return manager.watchdogSilentFor(1s); }, 15s)) << service->log();
    }
    EXPECT_TRUE(manager.waitFor([](const std::string& m) { return m == "WATCHDOG=1"; }, 30s))
        << "fed again once the server answers: " << service->log();
    // This manager only listens and never restarts the service as a real one might, so the process
    // that hung must be the one that recovered.
    EXPECT_TRUE(service->running());
}

}  // namespace
