#include "service/writer_role.h"

#include "view/replication_view.h"

#include <stdexcept>
#include <string>

namespace service {
namespace {

// Keeps the line the role writes when another copy holds it, for the error.
class HolderView : public replication::ReplicationView {
public:
    std::string line;
    void appendLog(const QString& text) override { line = text.toStdString(); }
    void setStatus(replication::StatusLine, const QString&) override {}
    void processEvents() override {}
    void pause(std::chrono::milliseconds) override {}
};

}  // namespace

WriterRole::WriterRole(const std::string& clientLibraryPath) : role_("replicadord", clientLibraryPath) {}

std::unique_ptr<WriterRole> takeWriterRole(db::Connection& origem, db::Connection& destino,
                                           const std::string& clientLibraryPath)
{
    auto role = std::make_unique<WriterRole>(clientLibraryPath);
    destino.setServerStatementLimit(role->role_.timing().writeBound);
    HolderView view;
    if (!role->role_.hold(origem, view))
        throw std::runtime_error(view.line.empty() ? std::string("the replication role is held by another copy")
                                                   : view.line);
    return role;
}

}  // namespace service
