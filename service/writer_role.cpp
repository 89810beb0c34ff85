#include "service/writer_role.h"

#include "service/plain_text_session.h"
#include "view/replication_view.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace service {
namespace {

// The role's own line names the holder for a cycle that tries again; a command does not, so the
// holder is named with what ends it.
class QuietView : public replication::ReplicationView {
public:
    void appendLog(const QString&) override {}
    void setStatus(replication::StatusLine, const QString&) override {}
    void processEvents() override {}
    void pause(std::chrono::milliseconds) override {}
};

std::string heldText(const std::optional<replication::RoleHolder>& holder)
{
    if (!holder || holder->host.empty())
        return "the replication role of this origin is being handed over between other copies, or was just given"
               " up by one while a write of it may still land; run the command again once it is free";
    const std::string named =
        "the replication role of this origin is held by " + replication::describeRoleHolder(*holder);
    if (holder->program == "replicadord")
        return named + ": stop the service first: systemctl stop replicadord";
    return named + ": end that copy (\"Parar\" in its window) first";
}

}  // namespace

WriterRole::WriterRole(const std::string& clientLibraryPath) : role_("replicadord", clientLibraryPath)
{
    role_.setSessionNotice([](const db::Connection& control) { logIfPlainText(control); });
}

std::unique_ptr<WriterRole> takeWriterRole(db::Connection& origem, db::Connection& destino,
                                           const std::string& clientLibraryPath)
{
    auto role = std::make_unique<WriterRole>(clientLibraryPath);
    destino.setServerStatementLimit(role->role_.timing().writeBound);
    // A chunk's transaction opens with the fence's admission in the same round trip.
    destino.setStatementPackets(true);
    QuietView view;
    if (!role->role_.hold(origem, view))
        throw std::runtime_error(heldText(role->role_.holder()));
    return role;
}

}  // namespace service
