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
    // peer went away: a server that stops answering an encrypted session shows as one; and a
    // failure without a number (an answer the library could not make sense of) loses the session.
    static DbError fromOpenSession(const std::string& libraryText, unsigned code);

    // A failure after which the work in progress must stop and start again from the top
    // (the next cycle): the session may be another's by then, or the program may no longer write.
    static DbError endingWork(const std::string& message);

    // The same failure told in another text (its side named before it): the code and
    // every decision taken from it stay.
    DbError withMessage(const std::string& message) const;

    // The connection this failure is about ("Origem", "Destino"): the one whose server or
    // session gave it, or the one the program found lacking; empty when no connection is.
    // A caller that ran statements on both sides names the side from it.
    const std::string& connection() const noexcept { return connection_; }
    DbError aboutConnection(const std::string& name) const;

    unsigned code() const noexcept { return code_; }
    // True for a lost connection, and for failures made with endingWork().
    bool endsWork() const noexcept { return endsWork_ || lostConnection(); }
    // True for the errors after which the connection is gone (refused, gone away, lost), and
    // for those after which client and server no longer agree which answer comes next.
    bool lostConnection() const noexcept;
    // True for the errors that one row of a group causes by its own values (a duplicate
    // key, a constraint, a value that does not fit): sent alone, the rows before it still go.
    // A lock wait, a deadlock, a time limit or a lost session belong to the whole group.
    bool belongsToOneRow() const noexcept;

private:
    unsigned code_;
    std::string connection_;
    bool onOpenSession_ = false;
    bool endsWork_ = false;
};

// Client error numbers the program acts on.
namespace client_error {
inline constexpr unsigned kConnectionError = 2002;  // refused TCP connect, missing socket
inline constexpr unsigned kConnHostError = 2003;
inline constexpr unsigned kServerGone = 2006;
inline constexpr unsigned kServerLost = 2013;
inline constexpr unsigned kCommandsOutOfSync = 2014;
inline constexpr unsigned kSslConnectionError = 2026;
inline constexpr unsigned kMalformedPacket = 2027;
inline constexpr unsigned kServerLostExtended = 2055;
}  // namespace client_error

namespace server_error {
inline constexpr unsigned kDuplicateEntry = 1062;
inline constexpr unsigned kNoSuchTable = 1146;
inline constexpr unsigned kLockWaitTimeout = 1205;
inline constexpr unsigned kDeadlock = 1213;
}  // namespace server_error

}  // namespace db
