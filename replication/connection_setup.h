#pragma once

#include "db/connection.h"
#include "db/connection_settings.h"
#include "view/replication_view.h"

namespace replication {

// Gives the connection its five texts and opens it. A failure to open is one error line in the
// message log, naming the side and its address ("ORIGEM 10.0.0.5:3306: ..."), and nothing more: a server that is down
// at start-up or after "Salvar" is no reason to stop, and the cycles open the connection again when they need it.
void ConfiguracaoDeConexao(db::Connection& connection, const db::ConnectionTexts& texts, ReplicationView& view);

}  // namespace replication
