#pragma once

#include "settings/connection_profile.h"
#include "settings/secret_box.h"

#include <string>
#include <string_view>

namespace settings {

// The associated data that ties a sealed password to its connection: the section name
// and the connection's Endereco, Porta, Banco and Usuario, exactly as stored. Each is
// written as its length in four bytes, most significant first, then its bytes, after a
// version field encoded the same way, so no two different connections give the same data.
std::string passwordBinding(std::string_view section, const ConnectionProfile& profile);

// The protected form of the profile's password, bound to the profile (see above).
std::string sealPassword(SecretBox& secrets, std::string_view section, const ConnectionProfile& profile);

// How the notice below ends: what the window's user does about it. A program without
// the window puts its own way in its place.
inline constexpr std::string_view kRetypeInWindow = "Digite a senha novamente e clique em \"Salvar\".";

// A stored password opened for the profile it is stored with, or why it cannot be.
struct OpenedPassword {
    std::string password;  // empty when it could not be opened
    std::string notice;    // one line for the message log when it could not be; else empty
};

// `profile` holds the stored `Senha` (protected or typed by hand) and the four other
// values as read. A value with the protected prefix that cannot be opened yields no
// password and a notice naming the side ("ORIGEM" for the section "Origem") and the key
// file; the notice never holds the stored value. Throws nothing for a bad value.
OpenedPassword openStoredPassword(const SecretBox& secrets, std::string_view section, const ConnectionProfile& profile);

}  // namespace settings
