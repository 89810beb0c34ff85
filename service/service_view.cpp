/*
 * Sends the engine's messages straight to the log, but keeps status texts in a map, the newest for
 * each line. Setting Registros marks the cycle as one that transmitted. cycleEnded() turns that
 * mark into one summary line.
 */
#include "service/service_view.h"

#include "service/service_log.h"
#include "service/watchdog.h"

#include <QCoreApplication>

namespace service {

using replication::StatusLine;

void ServiceView::appendLog(const QString& line) { logLine(line, Priority::Warning); }

void ServiceView::appendError(const QString& line) { logLine(line, Priority::Error); }

void ServiceView::appendNotice(const QString& line) { logLine(line, Priority::Notice); }

void ServiceView::setStatus(StatusLine line, const QString& text)
{
    status_[line] = text;
    if (line == StatusLine::Registros)
        transmitted_ = true;
}

QString ServiceView::status(StatusLine line) const
{
    const auto found = status_.find(line);
    return found == status_.end() ? QString() : found->second;
}

void ServiceView::processEvents()
{
    Watchdog::alive();
    QCoreApplication::processEvents();
}

void ServiceView::pause(std::chrono::milliseconds duration)
{
    Watchdog::alive();
    endSignals_.waitFor(duration);
}

bool ServiceView::endRequested() const { return endSignals_.requested() || hangup_.requested(); }

void ServiceView::cycleEnded()
{
    if (!transmitted_)
        return;
    // The texts stay and only the mark goes, so a cycle that sets no Registros logs nothing.
    transmitted_ = false;
    // One arg() call takes all five texts, so a "%2" inside the first text is not filled in by the
    // second.
    logLine(QStringLiteral("ORIGEM %1 | DESTINO %2 | REGISTROS TRANSMITIDOS %3 | ÚLTIMA TRANSMISSÃO %4 | "
                           "ÚLTIMA VERIFICAÇÃO %5")
                .arg(status(StatusLine::Origem), status(StatusLine::Destino), status(StatusLine::Registros),
                     status(StatusLine::UltTransmissao), status(StatusLine::Verificacao)));
}

}  // namespace service
