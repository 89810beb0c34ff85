#include "db/connection.h"

#include "db/activity.h"
#include "db/galera_member.h"
#include "db/login_security.h"
#include "db/prepared_statement.h"

#include <algorithm>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace db {
namespace {

constexpr const char* kClusterErrorTag = "[Replicador][Cluster]";

const char* optionalText(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// Compression costs CPU at both ends and pays only where the link, not the CPU, is the
// limit: not for a server on this machine (the Unix socket or a loopback address).
bool compressionPays(const std::optional<std::string>& address)
{
    const std::string host = address.value_or("localhost");
    return host != "localhost" && !host.starts_with("127.") && host != "::1" && host != "[::1]";
}

}  // namespace

Connection::Connection(std::string name, std::string clientLibraryPath)
    : name_(std::move(name)), clientLibraryPath_(std::move(clientLibraryPath))
{}

Connection::~Connection() { close(); }

std::shared_ptr<PreparedStatement> Connection::prepared(const std::string& sql)
{
    constexpr size_t kKeptStatements = 64;
    auto found = prepared_.find(sql);
    if (found != prepared_.end() && found->second->belongsTo(*this))
        return found->second;
    if (prepared_.size() >= kKeptStatements)
        prepared_.clear();  // a session seldom needs many; start the set afresh
    auto statement = std::make_shared<PreparedStatement>(*this, sql);
    prepared_[sql] = statement;
    return statement;
}

void Connection::configure(const ConnectionTexts& texts)
{
    close();
    settings_ = makeConnectionSettings(texts);
    ++configuration_;
}

void Connection::configure(const ConnectionSettings& settings)
{
    close();
    settings_ = settings;
    ++configuration_;
}

void Connection::open()
{
    ActivityScope activity;
    close();
    if (!settings_.loginRefusal.empty())
        throw DbError(settings_.loginRefusal);
    api_ = &loadClientLibrary(clientLibraryPath_);
    const std::vector<ServerAddress> addresses = parseAddressList(settings_.host, settings_.port);
    if (addresses.size() == 1)
        return openAt(addresses.front(), false);  // one address: exactly as it always was
    // A list of cluster members: the first that accepts and is usable takes the session.
    std::string failures;
    unsigned lastCode = 0;
    for (const ServerAddress& address : addresses) {
        try {
            openAt(address, true);
            return;
        } catch (const DbError& error) {
            failures += (failures.empty() ? "" : "; ") + address.text + ": " + error.what();
            lastCode = error.code();
        }
    }
    throw DbError(failures, lastCode);
}

void Connection::openAt(const ServerAddress& address, bool mustBeSyncedMember)
{
    std::unique_ptr<MYSQL, Closer> mysql(api_->mysql_init(nullptr), Closer{api_});
    if (!mysql)
        throw DbError(std::string(kErrorTag) + " Out of memory creating a connection");
    if (compressionPays(address.host))
        api_->mysql_options(mysql.get(), MYSQL_OPT_COMPRESS, nullptr);
    // No character is lost in transit, whatever the tables hold.
    api_->mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // TLS, login methods and local files: who may get the password, decided before connecting.
    const LoginSecurity security(*api_, name_, settings_);
    security.apply(mysql.get());
    applySessionOptions(mysql.get());
    const unsigned long flags = CLIENT_FOUND_ROWS | (statementPackets_ ? CLIENT_MULTI_STATEMENTS : 0);
    if (!api_->mysql_real_connect(mysql.get(), optionalText(address.host), optionalText(settings_.user),
                                  optionalText(settings_.password), optionalText(settings_.database), address.port,
                                  nullptr, flags)) {
        throw security.connectFailure(api_->mysql_errno(mysql.get()), api_->mysql_error(mysql.get()));
    }
    security.checkSession(mysql.get());
    if (mustBeSyncedMember) {
        if (auto reason = galeraUnusableReason(*api_, mysql.get()))
            throw DbError(std::string(kClusterErrorTag) + " " + *reason);
    }
    applyLinkCheck(mysql.get());
    applyServerLimits(mysql.get());
    keepSocket(mysql.get());
    handle_ = std::move(mysql);
    addressInUse_ = address.text;
    packetsOnSession_ = statementPackets_;
    ++session_;
    if (openNotice_)
        openNotice_();
}

void Connection::applySessionOptions(MYSQL* mysql) const
{
    // Without limits a server that stops answering holds the program for ever.
    const unsigned connect = static_cast<unsigned>(timeLimits_.connect.count());
    const unsigned read = static_cast<unsigned>(timeLimits_.read.count());
    const unsigned write = static_cast<unsigned>(timeLimits_.write.count());
    api_->mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connect);
    api_->mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &read);
    api_->mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &write);
    // Every change must be committed, also on servers whose sessions start with autocommit
    // off; it runs after the server's own start-up commands, so it wins over them.
    // Every session reads and writes TIMESTAMPs in one zone, UTC, whatever zone each server
    // keeps: a TIMESTAMP travels as wall-clock time of the session's zone, so an instant read
    // in one server's zone and written in another's would move by their difference. A numeric
    // zone needs no time-zone tables on either server.
    api_->mysql_options(mysql, MYSQL_INIT_COMMAND, "SET autocommit=1, time_zone='+00:00'");
}

void Connection::applyLinkCheck(MYSQL* mysql) const
{
    // Without these a link that dies silently (a router that lost its state) is noticed
    // only when the read limit runs out, and an idle session not before the system's two
    // hours of keepalive silence. Failures leave the system's defaults: the read and write
    // limits still apply.
    const int fd = static_cast<int>(api_->mysql_get_socket(mysql));
    if (fd < 0)
        return;
    const int on = 1;
    const int idle = static_cast<int>(linkCheck_.idleBeforeProbes.count());
    const int interval = static_cast<int>(linkCheck_.betweenProbes.count());
    const int probes = std::max(1, static_cast<int>(linkCheck_.unansweredLimit.count() / std::max(1, interval)));
    const unsigned unanswered = static_cast<unsigned>(linkCheck_.unansweredLimit.count()) * 1000u;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unanswered, sizeof unanswered);
}

void Connection::setServerStatementLimit(std::chrono::seconds limit)
{
    serverStatementLimit_ = limit;
    if (handle_)
        applyServerLimits(handle_.get());
}

void Connection::setStatementPackets(bool allowed)
{
    statementPackets_ = allowed;
    if (!handle_ || packetsOnSession_ == allowed)
        return;
    ActivityScope activity;
    if (api_->mysql_set_server_option(
            handle_.get(), allowed ? MYSQL_OPTION_MULTI_STATEMENTS_ON : MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0)
        throwLastError();
    packetsOnSession_ = allowed;
}

void Connection::applyServerLimits(MYSQL* mysql)
{
    const long long seconds = serverStatementLimit_.count();
    if (seconds <= 0)
        return;
    // Lock waits end on both servers; MariaDB also ends any statement running longer
    // (MySQL bounds only its reads that way). A server's statement does not stop when its
    // client gives up, so this is what bounds a write's life on the server.
    // A server set to wait less keeps its own, shorter limits.
    const std::string waits = std::to_string(seconds * 2 / 3 > 0 ? seconds * 2 / 3 : 1);
    std::string sql = "SET SESSION innodb_lock_wait_timeout = LEAST(@@innodb_lock_wait_timeout, " + waits +
                      "), lock_wait_timeout = LEAST(@@lock_wait_timeout, " + waits + ")";
    unsigned long capabilities = 0;
    api_->mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities);
    // A transaction whose client is gone (a link cut in the middle of a window or a chunk)
    // would hold its row locks until the server drops the session, hours later, and no
    // other copy could write those rows: MariaDB rolls back and ends a session whose
    // transaction stays idle this long. MySQL has no such bound; there the locks last until
    // its own timeouts end the session. (MariaDB has the bound from 10.3 on.)
    unsigned long version = 0;
    api_->mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_VERSION_ID, &version);
    if (!(capabilities & CLIENT_MYSQL))
        sql += ", max_statement_time = IF(@@max_statement_time > 0, LEAST(@@max_statement_time, " +
               std::to_string(seconds) + "), " + std::to_string(seconds) + ")";
    if (!(capabilities & CLIENT_MYSQL) && version >= 100300)
        sql += ", idle_transaction_timeout = IF(@@idle_transaction_timeout > 0, LEAST(@@idle_transaction_timeout, " +
               std::to_string(seconds) + "), " + std::to_string(seconds) + ")";
    if (api_->mysql_real_query(mysql, sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
        if (handle_.get() == mysql)
            throwLastError();
        throw DbError::fromLibrary(api_->mysql_error(mysql), api_->mysql_errno(mysql));
    }
}

void Connection::keepSocket(MYSQL* mysql)
{
    std::lock_guard lock(socketMutex_);
    socket_ = static_cast<int>(api_->mysql_get_socket(mysql));
}

void Connection::abortSession()
{
    std::lock_guard lock(socketMutex_);
    if (socket_ >= 0)
        shutdown(socket_, SHUT_RDWR);
}

bool Connection::answers()
{
    if (!handle_)
        return false;
    ActivityScope activity;
    if (api_->mysql_ping(handle_.get()) == 0)
        return true;
    try {
        throwLastError();  // closes the connection when it is lost
    } catch (const DbError& error) {
        if (!error.lostConnection())
            throw;
    }
    return false;
}

void Connection::close()
{
    if (!handle_)
        return;
    for (SessionUser* user : users_)
        user->sessionClosing();
    prepared_.clear();
    {
        std::lock_guard lock(socketMutex_);
        socket_ = -1;
    }
    handle_.reset();
    addressInUse_.clear();
}

void Connection::attach(SessionUser* user) { users_.push_back(user); }

void Connection::detach(SessionUser* user) { std::erase(users_, user); }

MYSQL* Connection::handle()
{
    admitStatement();
    if (!handle_) {
        if (!implicitOpen_)
            throw DbError(std::string(kErrorTag) + " The connection to " + name_ +
                              " was lost; it is opened again before the next cycle",
                          client_error::kServerGone);
        open();
    }
    return handle_.get();
}

MYSQL* Connection::answerHandle(std::uint64_t session)
{
    if (!handle_ || session_ != session)
        throw DbError(std::string(kErrorTag) + " The connection to " + name_ + " was lost before its answer was read",
                      client_error::kServerGone);
    return handle_.get();
}

void Connection::throwLastError()
{
    MYSQL* mysql = handle_.get();
    throwError(api_->mysql_errno(mysql), api_->mysql_error(mysql));
}

void Connection::throwStatementError(MYSQL_STMT* statement)
{
    throwError(api_->mysql_stmt_errno(statement), api_->mysql_stmt_error(statement));
}

void Connection::throwError(unsigned code, const std::string& libraryText)
{
    const DbError error =
        (handle_ ? DbError::fromOpenSession(libraryText, code) : DbError::fromLibrary(libraryText, code))
            .aboutConnection(name_);
    if (error.lostConnection())
        close();
    throw error;
}

unsigned Connection::warningCount() const { return handle_ ? api_->mysql_warning_count(handle_.get()) : 0; }

std::string Connection::sslCipher() const
{
    if (!handle_)
        return "";
    const char* cipher = api_->mysql_get_ssl_cipher(handle_.get());
    return cipher ? cipher : "";
}

}  // namespace db
