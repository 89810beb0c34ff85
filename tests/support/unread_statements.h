#pragma once

namespace testsupport {

// True when bytes a client sent lie unread in a socket that the server listening on `port`
// of this machine's network accepted: a statement sent to a server that is stopped (SIGSTOP)
// and has not taken it. For waiting until a client is blocked on such a server.
bool statementWaitsAt(unsigned port);

}  // namespace testsupport
