#pragma once

#include <string>
#include <string_view>

namespace db {

// How one connection protects its session: the keys `TLS` and `CertificadoCA` of its section
// in the settings file, which the panel does not show.
enum class TlsMode {
    Requested,  // `pedido`, and the key absent: TLS when the server offers it, else plain text
    Required,   // `exigido`: no session without TLS
    Verified,   // `verificado`: TLS, and the server's certificate signed by the CA of
                // `CertificadoCA` and issued for the name or address the connection uses
};

inline constexpr const char* kTlsKey = "TLS";
inline constexpr const char* kCaFileKey = "CertificadoCA";

struct TlsOptions {
    TlsMode mode = TlsMode::Requested;
    std::string caFile;  // only with Verified
    // Not empty when the two texts cannot be followed as written (an unknown mode, a CA file
    // missing for `verificado` or given without it): the connection then refuses to open with
    // this text rather than run with less protection than its settings ask for.
    std::string problem;
};

// The two texts as written in the file, trimmed; the mode is matched without regard to case.
TlsOptions makeTlsOptions(std::string_view modeText, std::string_view caFileText);

// The settings word for a mode, as the messages quote it.
const char* tlsModeWord(TlsMode mode);

}  // namespace db
