#pragma once

#include "db/connection.h"
#include "db/db_error.h"

#include <QString>

#include <exception>

namespace replication {

// Which side a message is about and where that side is: "ORIGEM 10.0.0.5:3306" for the
// connection `Origem`. The address is the member in use while the connection is open;
// otherwise what it was configured to open (every member of a list), since an open that
// failed had no member in use. An absent host is the client library's local server.
QString sideText(const db::Connection& connection);

// The address part of sideText, without the side: "10.0.0.5:3306".
QString addressText(const db::Connection& connection);

// Every address the connection was configured to open, each with its port, whether or not
// a session is open: "db1:3306,db2:3307".
QString configuredAddressText(const db::Connection& connection);

// A message of the program's log about that side: "ORIGEM 10.0.0.5:3306: " and the text.
QString sideMessage(const db::Connection& connection, const QString& text);
QString sideMessage(const db::Connection& connection, const std::exception& error);

// Throws `error` again told about that side ("ORIGEM 10.0.0.5:3306: " before its text);
// a db::DbError stays one, with its code and what is decided from it.
[[noreturn]] void throwAboutSide(const db::Connection& connection, const std::exception& error);

// What a command that works on both sides shows of an error (text::errorText): after
// "ORIGEM host:port: " or "DESTINO host:port: " when the error is about one of the two
// (db::DbError::connection, else an OriginFailure), unless its text names a side already;
// a failure that concerns neither side as it is.
QString sideErrorText(const std::exception& error, const db::Connection& origem, const db::Connection& destino);

// A failure met on the origin while a change was carried to the destination: the same
// error, marked with the side it came from, so that its message can name that side.
class OriginFailure : public db::DbError {
public:
    explicit OriginFailure(const db::DbError& error) : db::DbError(error) {}
};

// Runs `work` and marks a db::DbError it throws as the origin's.
template <typename Work>
decltype(auto) onOrigin(Work&& work)
{
    try {
        return work();
    } catch (const OriginFailure&) {
        throw;
    } catch (const db::DbError& error) {
        throw OriginFailure(error);
    }
}

}  // namespace replication
