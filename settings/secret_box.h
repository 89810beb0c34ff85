#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace settings {

// Keeps passwords out of the settings file in clear text: they are sealed with
// XSalsa20-Poly1305 (libsodium secretbox) under a random key in a file only the user
// can read, and stored as "enc1:" + base64(nonce + ciphertext).
class SecretBox {
public:
    static constexpr std::string_view kMarker = "enc1:";
    // Longest password, in bytes of UTF-8, whose protected form still fits in a
    // settings value (IniFile::kMaxValueLength characters).
    static constexpr std::size_t kMaxStoredPasswordBytes = 1490;

    explicit SecretBox(std::filesystem::path keyFile);

    // $XDG_DATA_HOME/replicador/secret.key, or ~/.local/share/replicador/secret.key.
    static std::filesystem::path defaultKeyFile();

    // Creates the key file on first use. Throws std::runtime_error naming the key file
    // when it cannot be created, or exists with the wrong size or permissions looser
    // than 0600. An empty password stays empty.
    std::string protect(std::string_view password);

    // A value not in the protected form, or one this key cannot open (other key,
    // damaged, no usable key file), is taken as the password itself.
    std::string unprotect(std::string_view stored) const;

    const std::filesystem::path& keyFile() const { return keyFile_; }

private:
    std::filesystem::path keyFile_;
};

} // namespace settings
