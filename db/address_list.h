#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

// One server of an `Endereco` list, as the client library takes it.
struct ServerAddress {
    std::optional<std::string> host;  // absent: the client library's default (local server)
    unsigned port = 0;
    std::string text;  // the entry as written, trimmed; shown to the user
};

// `Endereco` may name several servers of one cluster, separated by commas
// ("db1,db2:3307,db3"). A port written after an entry overrides `port` for that entry;
// an IPv6 address takes a port only in brackets ("[fe80::1]:3307"), since its own colons
// would be taken for one. Empty entries are skipped; no entry at all gives one address
// without a host, as a single empty address always did.
std::vector<ServerAddress> parseAddressList(const std::optional<std::string>& endereco, unsigned port);

// The address a status line shows: the configured text for a single address (as it always
// was), the entry in use for a list once a session is open on it.
std::string shownAddress(std::string_view endereco, std::string_view inUse);

}  // namespace db
