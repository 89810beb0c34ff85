#include "db/connection.h"

#include "db/activity.h"
#include "db/prepared_statement.h"

#include <algorithm>

namespace db {
namespace {

const char* optionalText(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

}  // namespace

Connection::Connection(std::string name, std::string clientLibraryPath)
    : name_(std::move(name)), clientLibraryPath_(std::move(clientLibraryPath))
{
}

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

void Connection::configure(std::string_view endereco, std::string_view porta, std::string_view banco,
                           std::string_view usuario, std::string_view senha)
{
    close();
    settings_ = makeConnectionSettings(endereco, porta, banco, usuario, senha);
    ++configuration_;
}

void Connection::open()
{
    ActivityScope activity;
    close();
    api_ = &loadClientLibrary(clientLibraryPath_);
    std::unique_ptr<MYSQL, Closer> mysql(api_->mysql_init(nullptr), Closer{api_});
    if (!mysql)
        throw DbError(std::string(kErrorTag) + " Out of memory creating a connection");
    api_->mysql_options(mysql.get(), MYSQL_OPT_COMPRESS, nullptr);
    // No character is lost in transit, whatever the tables hold.
    api_->mysql_options(mysql.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // TLS requested with the library's defaults: no key, certificate, CA or cipher list.
    api_->mysql_ssl_set(mysql.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
    applySessionOptions(mysql.get());
    const unsigned long flags = CLIENT_FOUND_ROWS;
    if (!api_->mysql_real_connect(mysql.get(), optionalText(settings_.host), optionalText(settings_.user),
                                  optionalText(settings_.password), optionalText(settings_.database),
                                  settings_.port, nullptr, flags)) {
        unsigned code = api_->mysql_errno(mysql.get());
        std::string text = api_->mysql_error(mysql.get());
        throw DbError::fromLibrary(text, code);
    }
    handle_ = std::move(mysql);
    ++session_;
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
    api_->mysql_options(mysql, MYSQL_INIT_COMMAND, "SET autocommit=1");
}

bool Connection::answers()
{
    if (!handle_)
        return false;
    ActivityScope activity;
    if (api_->mysql_ping(handle_.get()) == 0)
        return true;
    DbError error = DbError::fromOpenSession(api_->mysql_error(handle_.get()), api_->mysql_errno(handle_.get()));
    if (!error.lostConnection())
        throw error;
    close();
    return false;
}

void Connection::close()
{
    if (!handle_)
        return;
    for (SessionUser* user : users_)
        user->sessionClosing();
    prepared_.clear();
    handle_.reset();
}

void Connection::attach(SessionUser* user) { users_.push_back(user); }

void Connection::detach(SessionUser* user) { std::erase(users_, user); }

MYSQL* Connection::handle()
{
    if (!handle_)
        open();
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
    DbError error = handle_ ? DbError::fromOpenSession(libraryText, code) : DbError::fromLibrary(libraryText, code);
    if (error.lostConnection())
        close();
    throw error;
}

std::string Connection::sslCipher()
{
    const char* cipher = api_->mysql_get_ssl_cipher(handle());
    return cipher ? cipher : "";
}

}  // namespace db
