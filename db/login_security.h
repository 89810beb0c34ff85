#pragma once

#include "db/client_library.h"
#include "db/connection_settings.h"
#include "db/db_error.h"

#include <string>

namespace db {

// Who may receive a connection's password, and what its session must be, decided before any
// byte of the login is sent:
// - every mode answers only mysql_native_password and client_ed25519, which prove the password
//   with a scramble or a signature and never send it;
// - caching_sha2_password sends the password itself (inside TLS, or encrypted with a key the
//   server sends unchecked): it is answered only with TLS `verificado`, where the client library
//   refuses, before the login, a server without TLS or without a certificate of the named CA for
//   the address. Under `pedido` and `exigido` anyone answering at the address could read it;
// - mysql_clear_password, dialog (PAM) and sha256_password are never answered;
// - the server may never read a file of this machine (LOAD DATA LOCAL INFILE).
class LoginSecurity {
public:
    // side: "Origem" or "Destino", as the messages name it.
    LoginSecurity(const ClientApi& api, std::string side, const ConnectionSettings& settings);

    // On a handle not yet connected. Throws DbError when the settings cannot be followed or the
    // client library does not take an option.
    void apply(MYSQL* mysql) const;

    // The error for a failed connect: the library's, or the program's own text where the login
    // was refused for the password's sake or the certificate was not accepted.
    DbError connectFailure(unsigned code, const std::string& libraryText) const;

    // On the connected handle: throws DbError when TLS is required and the session is not
    // encrypted (a library that does not enforce it itself, or a mode that checks afterwards).
    void checkSession(MYSQL* mysql) const;

    // The login methods answered under `mode`, comma-separated.
    static const char* allowedLoginMethods(TlsMode mode);

private:
    std::string refusal(const std::string& reason) const;
    std::string methodRefusal() const;
    std::string certificateRefusal(const std::string& libraryText) const;
    void setOption(MYSQL* mysql, mysql_option option, const void* value, const char* what) const;

    const ClientApi& api_;
    std::string side_;
    const ConnectionSettings& settings_;
};

}  // namespace db
