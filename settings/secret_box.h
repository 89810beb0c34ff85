#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace settings {

// Keeps passwords out of the settings file in clear text. New values are sealed with
// XChaCha20-Poly1305 (libsodium AEAD) under a key derived from a random key in a file
// only the user can read, and stored as "enc4:" + base64(nonce + ciphertext); the
// associated data, chosen by the caller, ties the value to what it was sealed for, and
// the sealed bytes are the caller's own (a password with what it was sealed for).
// "enc3:" is the same cipher under a key derived for it, sealing the password alone; it
// is still written where an "enc4:" value would not fit a settings value. Settings files
// written before hold two older forms, still opened: "enc2:" (the same cipher under a key
// derived for it) and "enc1:" (XSalsa20-Poly1305 under the key itself, no associated
// data). What each form is trusted for is up to the caller.
class SecretBox {
public:
    static constexpr std::string_view kMarker = "enc4:";
    static constexpr std::string_view kPairBoundMarker = "enc3:";
    static constexpr std::string_view kSideBoundMarker = "enc2:";
    static constexpr std::string_view kOldMarker = "enc1:";

    // The form of a stored value, by its prefix.
    enum class Form {
        Typed,      // no protected prefix: a password typed by hand
        Unbound,    // "enc1:"
        SideBound,  // "enc2:"
        PairBound,  // "enc3:"
        Recorded,   // "enc4:"
    };
    static Form formOf(std::string_view stored);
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
        // Empty unless NotProtected or Opened; for "enc4:" the bytes the caller sealed.
        std::string password;
    };

    explicit SecretBox(std::filesystem::path keyFile);

    // $XDG_DATA_HOME/replicador/secret.key, or ~/.local/share/replicador/secret.key.
    static std::filesystem::path defaultKeyFile();

    // Seals `plain` in the "enc4:" form. Creates the key file on first use. Throws
    // std::runtime_error naming the key file when it cannot be created, or exists with
    // the wrong size or type or permissions looser than 0600, or its folder belongs to
    // another user or is writable by others. Empty bytes stay empty.
    std::string protect(std::string_view plain, std::string_view associatedData);
    // The same in the "enc3:" form.
    std::string protectPairBound(std::string_view password, std::string_view associatedData);
    // Everything protect() does to the key and nothing more: to learn before asking for a
    // password whether it can be sealed.
    void prepareKey();

    // Never creates the key file and never throws for a value that cannot be opened.
    Opening open(std::string_view stored, std::string_view associatedData) const;

    const std::filesystem::path& keyFile() const { return keyFile_; }

private:
    std::string seal(std::string_view marker, std::uint64_t derivationId, std::string_view plain,
                     std::string_view associatedData);

    std::filesystem::path keyFile_;
};

}  // namespace settings
