#pragma once

#include "replication/replication_view.h"
#include "service/end_signals.h"

#include <QString>

#include <map>

namespace service {

// The engine's view in the service: message-log lines go to standard error, the status
// lines are kept and logged once for each cycle that transmitted something, the pause
// before each change ends early when the service is asked to end.
class ServiceView : public replication::ReplicationView {
public:
    explicit ServiceView(const EndSignals& endSignals) : endSignals_(endSignals) {}

    void appendLog(const QString& line) override;
    void setStatus(replication::StatusLine line, const QString& text) override;
    void processEvents() override;
    void pause(std::chrono::milliseconds duration) override;
    bool endRequested() const override;

    // Called when a cycle has ended: logs the status lines if it transmitted anything.
    void cycleEnded();
    QString status(replication::StatusLine line) const;

private:
    const EndSignals& endSignals_;
    std::map<replication::StatusLine, QString> status_;
    bool transmitted_ = false;
};

}  // namespace service
