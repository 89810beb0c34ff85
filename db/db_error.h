#pragma once

#include <stdexcept>
#include <string>

namespace db {

// Prefix of every error text that the server or the client library reports.
inline constexpr const char* kErrorTag = "[Replicador][MySQL]";

// A failure of the data-access layer. The message is what the user sees; the code is
// the server's or client library's error number (0 for our own failures), kept for the
// program's own decisions and never part of the text.
class DbError : public std::runtime_error {
public:
    DbError(const std::string& message, unsigned code = 0);
    // A DbError whose text is the tag, one blank and the library's text unchanged.
    static DbError fromLibrary(const std::string& libraryText, unsigned code);
    // The same for a failure on a session that was open. There a TLS failure means the
    // peer went away: a server that stops answering an encrypted session shows as one.
    static DbError fromOpenSession(const std::string& libraryText, unsigned code);

    unsigned code() const noexcept { return code_; }
    // True for the errors after which the connection is gone (refused, gone away, lost).
    bool lostConnection() const noexcept;

private:
    unsigned code_;
    bool onOpenSession_ = false;
};

// Client error numbers the program acts on.
namespace client_error {
inline constexpr unsigned kConnectionError = 2002;  // refused TCP connect, missing socket
inline constexpr unsigned kConnHostError = 2003;
inline constexpr unsigned kServerGone = 2006;
inline constexpr unsigned kServerLost = 2013;
inline constexpr unsigned kSslConnectionError = 2026;
inline constexpr unsigned kServerLostExtended = 2055;
}  // namespace client_error

namespace server_error {
inline constexpr unsigned kDuplicateEntry = 1062;
inline constexpr unsigned kNoSuchTable = 1146;
}  // namespace server_error

}  // namespace db
