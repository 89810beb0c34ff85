#pragma once

#include <string>

namespace settings {

// One side of the replication as the settings file describes it. The password is in
// clear text here and only here: it is kept in memory, never written like this.
struct ConnectionProfile {
    std::string endereco;
    std::string porta;
    std::string banco;
    std::string usuario;
    std::string senha;
    // `TLS` and `CertificadoCA`: read from the file, never written by a save (the panel does
    // not show them, and a save keeps the lines as they are).
    std::string tls{};
    std::string certificadoCa{};
    // Set only by loading: why this side must not log in at all (its sealed password did
    // not open, or the settings file was refused), as one line for the log. Never stored.
    std::string loginRefusal{};

    friend bool operator==(const ConnectionProfile&, const ConnectionProfile&) = default;
};

}  // namespace settings
