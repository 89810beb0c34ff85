/*
 * Carries one destination transaction from opening to commit or rollback. An opening is START
 * TRANSACTION, followed by the fence's admission when fenced; begin() waits for its result, while
 * the constructor taking questions sends everything ahead and leaves answers() to read it and
 * admit() to throw a refusal. open_ records that a rollback may be owed, and session_ the session
 * it is owed on.
 */
#include "apply/destination_transaction.h"

#include "db/statement.h"
#include "db/statement_packet.h"

namespace replication {
namespace {

void run(db::Connection& connection, const char* sql)
{
    db::Statement statement(connection, "qryTransacao");
    statement.setText(sql);
    statement.execute();
}

}  // namespace

DestinationTransaction::DestinationTransaction(db::Connection& destino, DestinationFence* fence, Opens opens)
    : destino_(destino), fence_(fence), opens_(opens)
{
    if (opens_ == Opens::Now)
        begin();
}

DestinationTransaction::DestinationTransaction(db::Connection& destino, DestinationFence* fence,
                                               const std::vector<std::string>& questions)
    : destino_(destino), fence_(fence), opens_(Opens::Now)
{
    std::vector<std::string> statements = openingStatements();
    // 1 when unfenced, 2 when fenced: answers() uses it to tell the opening's results from the
    // questions'. Fenced with two questions, four statements go out and the questions' rows start
    // at index 2.
    ownStatements_ = statements.size();
    statements.insert(statements.end(), questions.begin(), questions.end());
    sent_.emplace(destino_, std::move(statements));
    session_ = destino_.session();
    open_ = true;  // until its answers are read, it may have opened
}

void DestinationTransaction::beforeWrite()
{
    if (!open_)
        begin();
}

DestinationTransaction::~DestinationTransaction()
{
    // An opening still unanswered is read first, so that the rollback finds the session in step.
    sent_.reset();
    if (open_)
        rollback();
}

bool DestinationTransaction::fenced() const { return fence_ && fence_->armed() && !fence_->unfenced(); }

std::vector<std::string> DestinationTransaction::openingStatements()
{
    // Must come before fenced() is asked, since preparing the session settles whether it goes
    // unfenced.
    if (fence_ && fence_->armed())
        fence_->prepare(destino_);
    if (!fenced())
        return {"START TRANSACTION"};
    // Program-made text alone: the admission holds digits and the checked identity.
    return {"START TRANSACTION", fence_->admission()};
}

void DestinationTransaction::admitted(std::uint64_t admissionRows)
{
    if (admissionRows != 1)
        throw fence_->refusal(destino_);
}

void DestinationTransaction::begin()
{
    refused_ = false;
    const std::vector<std::string> opening = openingStatements();
    if (!fenced()) {
        run(destino_, "START TRANSACTION");
        session_ = destino_.session();
        open_ = true;
        return;
    }
    session_ = destino_.session();
    open_ = true;  // the START TRANSACTION may have run though the admission failed
    try {
        // Index 0 answers the START TRANSACTION, index 1 the admission. FenceRefusal is itself a
        // DbError, so its handler stands first; otherwise a refusal would be rewrapped as a grant
        // problem.
        admitted(db::runStatements(destino_, opening).at(1));
    } catch (const FenceRefusal&) {
        rollback();
        throw;
    } catch (const db::DbError& error) {
        rollback();
        throw fence_->withAdvice(error);
    } catch (...) {
        rollback();
        throw;
    }
}

DestinationTransaction::Answers DestinationTransaction::answers()
{
    Answers answers;
    if (!sent_)
        return answers;
    db::StatementAnswers got = sent_->answers();
    sent_.reset();
    const bool fencedOpening = ownStatements_ > 1;
    // Too few answers means the opening itself failed: fenced, one answer out of two is a failed
    // admission.
    if (got.answered.size() < ownStatements_) {
        rollback();
        if (fencedOpening)
            throw fence_->withAdvice(*got.failed);
        throw *got.failed;
    }
    refused_ = fencedOpening && got.answered[1].affected != 1;
    for (std::size_t at = ownStatements_; at < got.answered.size(); ++at)
        answers.rows.push_back(std::move(got.answered[at].rows));
    answers.failed = std::move(got.failed);
    return answers;
}

void DestinationTransaction::admit()
{
    if (!refused_)
        return;
    refused_ = false;
    try {
        // Zero rows is never an admission, so this throws.
        admitted(0);
    } catch (...) {
        rollback();
        throw;
    }
}

void DestinationTransaction::reopen()
{
    const bool wasOpen = open_;
    // Dropped without a rollback, since the statement before has already committed; AtFirstWrite
    // then waits for beforeWrite().
    open_ = false;
    if (wasOpen && opens_ == Opens::Now)
        begin();
}

void DestinationTransaction::rollback() noexcept
{
    open_ = false;
    // After a reconnection the numbers differ, and a ROLLBACK would reach a session that never
    // held this transaction.
    if (!destino_.connected() || destino_.session() != session_)
        return;  // its session is gone and took the transaction with it
    const std::function<void()> gate = destino_.statementGate();
    destino_.setStatementGate(nullptr);
    try {
        run(destino_, "ROLLBACK");
    } catch (...) {
        // A rollback refused (the link broke): the session goes instead, so nothing of it lands.
        destino_.close();
    }
    destino_.setStatementGate(gate);
}

void DestinationTransaction::commit()
{
    if (!open_)
        return;
    admit();
    run(destino_, "COMMIT");
    // Cleared only once COMMIT succeeds, so after a throw the destructor still rolls back.
    open_ = false;
}

}  // namespace replication
