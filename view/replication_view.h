#pragma once

#include <QString>

#include <chrono>

namespace replication {

// The status lines of the main window that the engine and the window write.
enum class StatusLine {
    Origem,          // lblOrigem: origin server address
    Destino,         // lblDestino: destination server address
    Registros,       // lblRegistros: changes transmitted since start
    UltTransmissao,  // lblUltTransmissao: moment of the last transmitted change
    Verificacao,     // lblVerificacao: moment the last polling cycle began
    Ativo,           // lblAtivo: moment the program started
};

// What the engine needs from whoever shows it. The window implements it; tests record.
class ReplicationView {
public:
    virtual ~ReplicationView() = default;
    // A warning: something an administrator should look at, though the work went on.
    virtual void appendLog(const QString& line) = 0;  // Memo1
    // A line that tells what failed (a change not carried, a side that does not open), as
    // against the warnings appendLog takes; a view that ranks lines tells them apart.
    virtual void appendError(const QString& line) { appendLog(line); }
    // A line that tells how things went, with nothing to be done about it (a side connected
    // again, a stuck record carried at last, a table made on the destination).
    virtual void appendNotice(const QString& line) { appendLog(line); }
    virtual void setStatus(StatusLine line, const QString& text) = 0;
    virtual void processEvents() = 0;                            // let pending events run once
    virtual void pause(std::chrono::milliseconds duration) = 0;  // blocking pause
    // True once the program is ending: a cycle stops before its next record and leaves
    // the rest in the change log.
    virtual bool endRequested() const { return false; }
};

}  // namespace replication
