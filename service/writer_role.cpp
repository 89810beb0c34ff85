#include "service/writer_role.h"

#include "replication/replication_view.h"

#include <stdexcept>
#include <string>

namespace service {
namespace {

// Keeps the line the lock writes when another copy holds it, for the error.
class HolderView : public replication::ReplicationView {
public:
    std::string line;
    void appendLog(const QString& text) override { line = text.toStdString(); }
    void setStatus(replication::StatusLine, const QString&) override {}
    void processEvents() override {}
    void pause(std::chrono::milliseconds) override {}
};

}  // namespace

WriterRole::WriterRole(db::Connection& origem) : lock_(origem) {}

void WriterRole::confirm()
{
    HolderView view;
    if (!lock_.hold(view))
        throw std::runtime_error(view.line.empty() ? std::string("the replication role is held by another copy")
                                                   : view.line);
}

std::unique_ptr<WriterRole> takeWriterRole(db::Connection& origem)
{
    auto role = std::make_unique<WriterRole>(origem);
    role->confirm();
    return role;
}

}  // namespace service
