#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace settings {

// Keeps passwords out of the settings file in clear text. New values are sealed with
// XChaCha20-Poly1305 (libsodium AEAD) under a key derived from a random key in a file
// only the user can read, and stored as "enc2:" + base64(nonce + ciphertext); the
// associated data, chosen by the caller, ties the value to what it was sealed for.
// Values of the older form "enc1:" (XSalsa20-Poly1305 under the key itself, no
// associated data) are still opened, since settings files written before hold them.
class SecretBox {
public:
    static constexpr std::string_view kMarker = "enc2:";
    static constexpr std::string_view kOldMarker = "enc1:";
    // Longest password, in bytes of UTF-8, whose protected form still fits in a
    // settings value (IniFile::kMaxValueLength characters).
    static constexpr std::size_t kMaxStoredPasswordBytes = 1490;

    // What became of a stored value.
    enum class Outcome {
        NotProtected,  // no protected prefix: a password typed by hand, handed back as it is
        Opened,
        Damaged,        // the text after the prefix is not a sealed value
        NotForThisKey,  // another key sealed it, or for other associated data
        NoKeyFile,
        UnusableKeyFile,
    };
    struct Opening {
        Outcome outcome;
        std::string password;  // empty unless NotProtected or Opened
    };

    explicit SecretBox(std::filesystem::path keyFile);

    // $XDG_DATA_HOME/replicador/secret.key, or ~/.local/share/replicador/secret.key.
    static std::filesystem::path defaultKeyFile();

    // Seals in the "enc2:" form. Creates the key file on first use. Throws
    // std::runtime_error naming the key file when it cannot be created, or exists with
    // the wrong size or type or permissions looser than 0600. An empty password stays empty.
    std::string protect(std::string_view password, std::string_view associatedData);

    // Never creates the key file and never throws for a value that cannot be opened.
    Opening open(std::string_view stored, std::string_view associatedData) const;

    const std::filesystem::path& keyFile() const { return keyFile_; }

private:
    std::filesystem::path keyFile_;
};

}  // namespace settings
