#pragma once

#include "db/address_list.h"
#include "db/client_library.h"
#include "db/connection_settings.h"
#include "db/db_error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace db {

class PreparedStatement;

// How long a session waits on the server before it counts as lost. The connect limit
// covers the server's greeting too, so a server that accepts but never answers is given
// up after it. The read limit must outlast the longest legitimate wait for a statement's
// first answer: a source query scanning a large table, the ordered change-log read of a
// long backlog, a write waiting out the server's row-lock limit (50 s by default); five
// minutes leaves room for all of them and still ends a frozen server's hold on the window.
// The write limit covers a server that stops taking a large row group off the wire.
struct TimeLimits {
    std::chrono::seconds connect{10};
    std::chrono::seconds read{300};
    std::chrono::seconds write{300};
};

// How a session notices a dead link: TCP keepalive probes on an idle socket, and an
// abort when sent data or probes stay unanswered. A statement the server is still working
// on is not cut: the server's system answers the probes.
struct LinkCheck {
    std::chrono::seconds idleBeforeProbes{10};
    std::chrono::seconds betweenProbes{5};
    std::chrono::seconds unansweredLimit{30};
};

// Something that holds client-library objects of an open session and must let them go
// before the session's handle is closed.
class SessionUser {
public:
    virtual void sessionClosing() = 0;

protected:
    ~SessionUser() = default;
};

// One MySQL connection for the life of the program (`Origem`, `Destino`). It counts as
// connected from a successful open until it is closed or a statement on it finds the
// server gone; a statement on a connection that is not connected opens it first.
class Connection {
public:
    Connection(std::string name, std::string clientLibraryPath);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return name_; }

    // Closes the connection and replaces its five texts; does not open it.
    void configure(const ConnectionTexts& texts);
    const ConnectionSettings& settings() const { return settings_; }
    // Grows with every configure(), not with the opens in between: work begun for one
    // configuration can tell that the connection now points elsewhere.
    std::uint64_t configuration() const { return configuration_; }

    // Applied at every later open; the program keeps the defaults, tests shorten them.
    void setTimeLimits(TimeLimits limits) { timeLimits_ = limits; }
    void setLinkCheck(LinkCheck check) { linkCheck_ = check; }
    // How long the server itself may let one statement of this session run or wait for a
    // lock (0: the server's own settings). Bounds how long a write already sent can still
    // land after the program gave up on it. Applied at once to an open session.
    void setServerStatementLimit(std::chrono::seconds limit);
    const std::string& clientLibraryPath() const { return clientLibraryPath_; }
    // The same with settings already made (a second session to another's server).
    void configure(const ConnectionSettings& settings);

    // While false, a statement on a connection that is not connected fails as a lost
    // connection instead of opening it: work begun on one session never goes on, unseen,
    // on another. Only open() opens then.
    void setImplicitOpen(bool allowed) { implicitOpen_ = allowed; }
    // Asked before every statement is sent; throws to stop it (the replication role).
    void setStatementGate(std::function<void()> gate) { gate_ = std::move(gate); }
    const std::function<void()>& statementGate() const { return gate_; }
    void admitStatement() const
    {
        if (gate_)
            gate_();
    }
    // Whether a session takes several statements in one text (the client flag for them): off
    // unless asked for, since then a single text can do more than one thing. Only the
    // program's own statement packets (runStatements) use it; every value still travels bound.
    // Turned on at once for a session already open (one round trip), and at every later open.
    void setStatementPackets(bool allowed);
    bool statementPackets() const { return handle_ && packetsOnSession_; }
    // Called after every successful open (explicit or implicit), on the thread that opened:
    // the caller tells from sslCipher() whether the session it got is encrypted.
    void setOpenNotice(std::function<void()> notice) { openNotice_ = std::move(notice); }
    // From any thread: ends the open session's socket, so a statement blocked on it fails
    // at once (a service asked to end). The session counts as lost at its next use.
    void abortSession();

    // Closes, then connects with the current settings: with a list of addresses, to the
    // first one that accepts and is a usable cluster member. Throws DbError.
    void open();
    void close();
    bool connected() const { return handle_ != nullptr; }
    // The `Endereco` entry of the open session as written; empty when not connected.
    const std::string& addressInUse() const { return addressInUse_; }
    // For an open session: asks the server whether it still holds it. False, and the
    // connection not connected, when the server dropped it; other failures throw.
    bool answers();

    // For statements: the open handle, opening the connection first when needed.
    MYSQL* handle();
    // For an answer already asked for on `session` (a query sent, its rows still coming): the
    // open handle, without asking the gate, which stops only sending: an answer left unread
    // would put every later statement of the session out of step with its server. Fails as a
    // lost connection when that session has gone meanwhile; never opens one.
    MYSQL* answerHandle(std::uint64_t session);
    const ClientApi& api() const { return *api_; }
    // Grows with every open, so a statement knows its prepared handle belongs to an old session.
    std::uint64_t session() const { return session_; }

    // Throw the handle's (or a statement's) last error as a DbError, marking the
    // connection not connected when the error means the server is gone.
    [[noreturn]] void throwLastError();
    [[noreturn]] void throwStatementError(MYSQL_STMT* statement);
    [[noreturn]] void throwError(unsigned code, const std::string& libraryText);

    // A statement prepared on this session for `sql`, prepared on first use and kept for
    // the session, so repeated work costs one round trip, not two. Only for statements
    // without rows or whose columns never change (the catalogue). Callers hold it for as
    // long as they use it: a closing session only lets go of its own reference.
    std::shared_ptr<PreparedStatement> prepared(const std::string& sql);

    void attach(SessionUser* user);
    void detach(SessionUser* user);

    // Warnings the last statement on the open session left; 0 when it is not open.
    unsigned warningCount() const;

    // The TLS cipher of the open session; empty when it is not encrypted or not open.
    std::string sslCipher() const;

private:
    struct Closer {
        const ClientApi* api;
        void operator()(MYSQL* mysql) const { api->mysql_close(mysql); }
    };

    void openAt(const ServerAddress& address, bool mustBeSyncedMember);
    void applySessionOptions(MYSQL* mysql) const;
    void applyLinkCheck(MYSQL* mysql) const;
    void applyServerLimits(MYSQL* mysql);
    void keepSocket(MYSQL* mysql);

    std::string name_;
    std::string clientLibraryPath_;
    ConnectionSettings settings_;
    std::uint64_t configuration_ = 0;
    TimeLimits timeLimits_;
    LinkCheck linkCheck_;
    std::chrono::seconds serverStatementLimit_{0};
    bool implicitOpen_ = true;
    bool statementPackets_ = false;
    bool packetsOnSession_ = false;
    std::function<void()> gate_;
    std::function<void()> openNotice_;
    std::mutex socketMutex_;  // the socket abortSession() may end, -1 when none
    int socket_ = -1;
    const ClientApi* api_ = nullptr;
    std::unique_ptr<MYSQL, Closer> handle_{nullptr, Closer{nullptr}};
    std::uint64_t session_ = 0;
    std::string addressInUse_;
    std::vector<SessionUser*> users_;
    std::map<std::string, std::shared_ptr<PreparedStatement>> prepared_;
};

}  // namespace db
