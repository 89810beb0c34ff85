#pragma once

#include "settings/connection_profile.h"
#include "settings/secret_box.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

// The Endereco, Porta, Banco and Usuario of both sections (`senha` unused) that an "enc4:"
// password was sealed for: it holds them sealed beside the password, so that a change can be
// named without keeping them anywhere in clear text.
struct SealedPair {
    ConnectionProfile origem;
    ConnectionProfile destino;
};

// The associated data that ties an "enc3:" password to the pair of connections it was
// saved with: the section it is under, then Endereco, Porta, Banco and Usuario of Origem
// and then of Destino, exactly as stored. Each is written as its length in four bytes,
// most significant first, then its bytes, after a version field encoded the same way, so
// no two different pairs give the same data.
std::string pairBinding(std::string_view section, const ConnectionProfile& origem, const ConnectionProfile& destino);

// The same for the older "enc2:" values: the section and its own four values only.
std::string sideBinding(std::string_view section, const ConnectionProfile& profile);

// How a refusal below ends: what the window's user does about it. A program without the
// window puts its own way in its place.
inline constexpr std::string_view kRetypeInWindow = "Digite a senha novamente e clique em \"Salvar\".";

// The protected form of `section`'s password (in that side's profile), bound to both: in
// the "enc4:" form, which records the eight values, or, when the password and the values are
// too long to fit a settings value together, in the "enc3:" form, which keeps a check of them.
std::string sealPassword(SecretBox& secrets, std::string_view section, const ConnectionProfile& origem,
                         const ConnectionProfile& destino);

// What a section's stored password is, against the eight values the profiles now hold
// (their `senha` in the stored form).
enum class SealCheck {
    NoPassword,      // empty
    Typed,           // a password in clear text, typed into the file
    SealedForThese,  // "enc4:" or "enc3:" that opens for these values, or "enc2:" for its own four
    NotForThese,     // sealed, and does not open for these values (or with this key)
    Unbound,         // "enc1:": bound to no values at all
};
SealCheck checkSeal(const SecretBox& secrets, std::string_view section, const ConnectionProfile& origem,
                    const ConnectionProfile& destino);

// One of the eight values that is not what a sealed password was sealed for.
struct ChangedValue {
    std::string section;  // "Origem" or "Destino"
    std::string key;      // "Endereco", "Porta", "Banco" or "Usuario"
    std::string sealedFor;
    std::string now;

    friend bool operator==(const ChangedValue&, const ChangedValue&) = default;
};
// Which of the eight values changed since `section`'s password was sealed (none when it opens
// for these values); nothing when that cannot be told: no "enc4:" value, or one that does not
// open with this key under this section ("enc3:" keeps only a check of the values).
std::optional<std::vector<ChangedValue>> changedSinceSealed(const SecretBox& secrets, std::string_view section,
                                                            const ConnectionProfile& origem,
                                                            const ConnectionProfile& destino);

// The profiles hold the stored `Senha` values (protected or typed by hand) and the other
// values as read; each `senha` becomes the password in clear. A sealed value is used only
// while the four values of both sides are vouched for by a sealed value that opened:
// "enc4:" and "enc3:" vouch for both sides, "enc2:" for its own side only, "enc1:" for neither, so
// redirecting one side never lets the other side's password be used with it. A sealed
// value that is not used leaves `senha` empty and sets `loginRefusal` to one line naming
// the side ("ORIGEM" for "Origem") and the key file, never the stored value. A typed
// password is used as it is. Throws nothing for a bad value.
void openStoredPasswords(const SecretBox& secrets, ConnectionProfile& origem, ConnectionProfile& destino);

}  // namespace settings
