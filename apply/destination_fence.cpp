#include "apply/destination_fence.h"

#include "db/prepared_statement.h"

#include <algorithm>

namespace replication {
namespace {

constexpr const char* kFenceTag = "[Replicador][Papel]";

// `escritas` changes at every admission, so the rows affected tell an admission from a
// refusal whatever the session counts (rows changed, or rows matched).
constexpr const char* kCreateFence =
    "CREATE TABLE IF NOT EXISTS replicador_geracao (origem CHAR(32) NOT NULL PRIMARY KEY,"
    " geracao BIGINT UNSIGNED NOT NULL, escritas BIGINT UNSIGNED NOT NULL DEFAULT 0) ENGINE=InnoDB";
constexpr const char* kAddRow = "INSERT IGNORE INTO replicador_geracao (origem, geracao) VALUES (?, 0)";
constexpr const char* kStored = "SELECT geracao FROM replicador_geracao WHERE origem = ?";

// The admission's rights (UPDATE, and SELECT on the columns it reads), tried on no row.
constexpr const char* kTryAdmission =
    "UPDATE replicador_geracao SET geracao = geracao, escritas = escritas + 1 WHERE origem = ? AND 1 = 0";

constexpr unsigned kTableAccessDenied = 1142;
constexpr unsigned kCreateDenied = 1044;  // on the whole database

// An admission denied later in a session that prepare() found fenced (a grant taken away
// since) ends that work, and the next one goes unfenced. A server names a table missing only
// to an account with some right on it.
constexpr const char* kNoRight =
    " (every write to the destination is fenced by the table replicador_geracao beside the replicated tables:"
    " the table is missing, or this account lacks SELECT, INSERT and UPDATE on it; contrib/destination_account.sql"
    " creates it and grants them)";

// Why a session goes on unfenced, in the warning's words.
constexpr const char* kMayNotCreate =
    "a tabela replicador_geracao não existe e esta conta não pode criá-la (crie-a e conceda SELECT, INSERT e UPDATE"
    " nela, como contrib/destination_account.sql mostra)";
constexpr const char* kMayNotUse =
    "esta conta não pode criar ou usar a tabela replicador_geracao (conceda SELECT, INSERT e UPDATE nela, ou CREATE"
    " no banco, como contrib/destination_account.sql mostra)";

bool isDenied(const db::DbError& error) { return error.code() == kTableAccessDenied || error.code() == kCreateDenied; }

bool isIdentity(const std::string& text)
{
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

db::DbError advised(const db::DbError& error, const char* advice)
{
    return db::DbError(std::string(error.what()) + advice, error.code());
}

}  // namespace

FenceRefusal::FenceRefusal(const std::string& message, std::string statement)
    : db::DbError(db::DbError::endingWork(message)), statement_(std::move(statement))
{}

void DestinationFence::arm(const WriteToken& token)
{
    if (!isIdentity(token.origin))
        throw db::DbError::endingWork(std::string(kFenceTag) + " The replication role's row names its change log '" +
                                      token.origin +
                                      "', not 32 hexadecimal digits; nothing is written until it is set right");
    token_ = token;
    armed_ = true;
    // An unfenced session is tried again at each holding (each cycle), so that a grant given
    // since takes effect without waiting for the session to be opened anew.
    if (unfencedReason_)
        preparedSession_ = 0;
}

void DestinationFence::prepare(db::Connection& destino)
{
    if (!armed_ || (preparedSession_ == destino.session() && preparedOrigin_ == token_.origin && destino.connected()))
        return;
    try {
        unfencedReason_ = deniedUse(destino);
    } catch (const db::DbError& error) {
        // Nothing is written without knowing the fence: the work ends here, blaming no change.
        if (error.endsWork())
            throw;
        throw db::DbError::endingWork(error.what());
    }
    preparedSession_ = destino.session();
    preparedOrigin_ = token_.origin;
}

std::optional<std::string> DestinationFence::deniedUse(db::Connection& destino) const
{
    auto addRow = [&] { destino.prepared(kAddRow)->execute({db::Value::text(token_.origin)}); };
    try {
        try {
            addRow();
        } catch (const db::DbError& error) {
            if (error.code() != db::server_error::kNoSuchTable)
                throw;
            try {
                destino.prepared(kCreateFence)->execute({});
            } catch (const db::DbError& refused) {
                if (isDenied(refused))
                    return kMayNotCreate;
                throw;
            }
            addRow();
        }
        destino.prepared(kTryAdmission)->execute({db::Value::text(token_.origin)});
    } catch (const db::DbError& error) {
        if (isDenied(error))
            return kMayNotUse;
        throw;
    }
    return std::nullopt;
}

std::optional<std::string> DestinationFence::unfencedWarning()
{
    if (!unfencedReason_ || toldSession_ == preparedSession_)
        return std::nullopt;
    toldSession_ = preparedSession_;
    return "as escritas seguem sem a proteção de gravação: " + *unfencedReason_ +
           "; sem ela, duas cópias podem gravar ao mesmo tempo se a que detém o papel for suspensa";
}

std::string DestinationFence::admission() const
{
    const std::string generation = std::to_string(token_.generation);
    return "UPDATE replicador_geracao SET geracao = " + generation + ", escritas = escritas + 1 WHERE origem = '" +
           token_.origin + "' AND geracao <= " + generation;
}

db::DbError DestinationFence::withAdvice(const db::DbError& error)
{
    if (error.endsWork() || error.code() != kTableAccessDenied)
        return error;
    preparedSession_ = 0;
    return db::DbError::endingWork(advised(error, kNoRight).what());
}

FenceRefusal DestinationFence::refusal(db::Connection& destino)
{
    std::string stored;
    bool missing = false;
    try {
        auto read = destino.prepared(kStored);
        read->execute({db::Value::text(token_.origin)});
        std::vector<db::Value> row;
        missing = !read->fetch(row);
        if (!missing)
            stored = row.front().plainText();
        read->freeResult();
    } catch (const db::DbError&) {
        // The refusal stands without the number.
    }
    const std::string own = std::to_string(token_.generation);
    if (missing) {
        preparedSession_ = 0;
        return FenceRefusal(std::string(kFenceTag) +
                                " The destination has no fence row (replicador_geracao) for this change log; this"
                                " copy's write was rolled back, and the row is made again at the next cycle",
                            admission());
    }
    return FenceRefusal(std::string(kFenceTag) +
                            " Another copy has written to the destination since, with a newer generation of the"
                            " replication role (" +
                            (stored.empty() ? std::string() : "the destination holds generation " + stored + ", ") +
                            "this copy's is " + own +
                            "): this copy's write was rolled back, and nothing more is written until it holds the"
                            " role again",
                        admission());
}

}  // namespace replication
