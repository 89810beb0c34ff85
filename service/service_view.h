#pragma once

#include "view/replication_view.h"
#include "service/end_signals.h"
#include "service/hangup_signal.h"

#include <QString>

#include <map>

namespace service {

// The engine's view in the service: message-log lines go to standard error, the status
// lines are kept and logged once for each cycle that transmitted something, the pause
// before each change ends early when the service is asked to end.
class ServiceView : public replication::ReplicationView {
public:
    ServiceView(const EndSignals& endSignals, const HangupSignal& hangup) : endSignals_(endSignals), hangup_(hangup) {}

    // The engine's warnings go to the journal as warnings, its failures as errors, its
    // notices as notices: `journalctl -p warning` shows what asks for a look, and no more.
    void appendLog(const QString& line) override;
    void appendError(const QString& line) override;
    void appendNotice(const QString& line) override;
    void setStatus(replication::StatusLine line, const QString& text) override;
    void processEvents() override;
    void pause(std::chrono::milliseconds duration) override;
    // Also true while a SIGHUP waits: the cycle stops after its record, so that the rest
    // of the change log is carried with the settings read again.
    bool endRequested() const override;

    // Called when a cycle has ended: logs the status lines if it transmitted anything.
    void cycleEnded();
    QString status(replication::StatusLine line) const;

private:
    const EndSignals& endSignals_;
    const HangupSignal& hangup_;
    std::map<replication::StatusLine, QString> status_;
    bool transmitted_ = false;
};

}  // namespace service
