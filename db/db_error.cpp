#include "db/db_error.h"

#include <algorithm>
#include <array>

namespace db {

DbError::DbError(const std::string& message, unsigned code) : std::runtime_error(message), code_(code) {}

DbError DbError::fromLibrary(const std::string& libraryText, unsigned code)
{
    return DbError(std::string(kErrorTag) + " " + libraryText, code);
}

DbError DbError::fromOpenSession(const std::string& libraryText, unsigned code)
{
    // The library failed without saying why (an answer it could not make sense of): the text
    // says at least what becomes of the session.
    const bool unexplained = code == 0 && libraryText.empty();
    DbError error = fromLibrary(
        unexplained ? "The client library failed without giving a reason; the session is opened again" : libraryText,
        code);
    error.onOpenSession_ = true;
    return error;
}

DbError DbError::endingWork(const std::string& message)
{
    DbError error(message);
    error.endsWork_ = true;
    return error;
}

DbError DbError::withMessage(const std::string& message) const
{
    DbError error(message, code_);
    error.onOpenSession_ = onOpenSession_;
    error.endsWork_ = endsWork_;
    error.connection_ = connection_;
    return error;
}

DbError DbError::aboutConnection(const std::string& name) const
{
    DbError error = *this;
    error.connection_ = name;
    return error;
}

bool DbError::lostConnection() const noexcept
{
    using namespace client_error;
    // On an open session a TLS failure means the peer went away, and a failure without any
    // number leaves the session in a state nobody knows.
    if (onOpenSession_ && (code_ == kSslConnectionError || code_ == 0))
        return true;
    switch (code_) {
    case kConnectionError:
    case kConnHostError:
    case kServerGone:
    case kServerLost:
    case kServerLostExtended:
        return true;
    // The session's place in the protocol is lost: whatever it reads next may be the answer
    // to another statement, so it is given up and opened anew like a lost one.
    case kCommandsOutOfSync:
    case kMalformedPacket:
        return true;
    default:
        return false;
    }
}

bool DbError::belongsToOneRow() const noexcept
{
    // Server error numbers both MariaDB and MySQL give these meanings; 3819 is MySQL's
    // failed CHECK constraint, 4025 MariaDB's.
    static constexpr std::array<unsigned, 20> kRowErrors{
        1048,  // column cannot be null
        1062,  // duplicate entry
        1216,  // child row: foreign key (older servers)
        1217,  // parent row: foreign key (older servers)
        1264,  // out of range
        1265,  // data truncated
        1292,  // incorrect date or number value
        1364,  // field has no default value
        1366,  // incorrect value for the column
        1367,  // illegal value
        1406,  // data too long
        1411,  // incorrect value for a function
        1451,  // cannot delete or update a parent row
        1452,  // cannot add or update a child row
        1557,  // foreign key: duplicate in the child table
        1586,  // duplicate entry for a named key
        1644,  // refused by a trigger of the table (SIGNAL)
        1690,  // value out of range in an expression
        3819,  // check constraint violated
        4025,  // constraint failed
    };
    return std::find(kRowErrors.begin(), kRowErrors.end(), code_) != kRowErrors.end();
}

}  // namespace db
