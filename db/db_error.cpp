#include "db/db_error.h"

namespace db {

DbError::DbError(const std::string& message, unsigned code) : std::runtime_error(message), code_(code) {}

DbError DbError::fromLibrary(const std::string& libraryText, unsigned code)
{
    return DbError(std::string(kErrorTag) + " " + libraryText, code);
}

DbError DbError::fromOpenSession(const std::string& libraryText, unsigned code)
{
    DbError error = fromLibrary(libraryText, code);
    error.onOpenSession_ = true;
    return error;
}

bool DbError::lostConnection() const noexcept
{
    using namespace client_error;
    if (onOpenSession_ && code_ == kSslConnectionError)
        return true;
    switch (code_) {
    case kConnectionError:
    case kConnHostError:
    case kServerGone:
    case kServerLost:
    case kServerLostExtended:
        return true;
    default:
        return false;
    }
}

}  // namespace db
