#pragma once

#include "db/connection.h"

namespace service {

// TLS=pedido (the default) takes plain text from a server that offers no TLS; the login
// itself gave nothing away (no method that sends the password is answered there), but
// every row then crosses the network readable. Called at each open of a session (the
// service's two, the role's own, every command's): one warning line naming the session and
// its address when it is not encrypted ("ORIGEM 10.0.0.5:3306: opened without TLS (plain
// text): the server offers none"). True when it was not. Safe from any thread.
bool logIfPlainText(const db::Connection& connection);

}  // namespace service
