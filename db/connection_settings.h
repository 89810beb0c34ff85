#pragma once

#include "db/tls_options.h"

#include <optional>
#include <string>
#include <string_view>

namespace db {

inline constexpr unsigned kDefaultPort = 3306;

// The five texts of a connection profile as the client library takes them: trimmed of
// the characters 0..32, and absent when nothing is left, so the library's defaults apply.
// The password alone is taken byte for byte, absent only when empty.
struct ConnectionSettings {
    std::optional<std::string> host;
    unsigned port = kDefaultPort;  // 0 leaves the port to the client library
    std::optional<std::string> database;
    std::optional<std::string> user;
    std::optional<std::string> password;
    TlsOptions tls;
    // Why this connection must not log in at all (its stored password could not be used):
    // every open fails with this text and reaches no server. Empty: it may.
    std::string loginRefusal;
};

// The five texts of a connection as the configuration fields hold them, and the two TLS
// texts of its section that no field shows (empty: TLS requested, as it always was).
struct ConnectionTexts {
    std::string_view endereco;
    std::string_view porta;
    std::string_view banco;
    std::string_view usuario;
    std::string_view senha;
    std::string_view tls{};
    std::string_view certificadoCa{};
    std::string_view loginRefusal{};  // see ConnectionSettings
};

ConnectionSettings makeConnectionSettings(const ConnectionTexts& texts);

// Trims the characters with codes 0 to 32 at both ends.
std::string_view trimControlAndBlank(std::string_view text);

// Port text: empty is 3306; a whole number 0..65535 is itself; anything else is 0.
unsigned portFromText(std::string_view text);

}  // namespace db
