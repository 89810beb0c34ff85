#pragma once

#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testsupport {

// Passwords in the older forms that settings files written before hold, made as those
// versions made them.

// A password in the "enc1:" form that settings files written before hold: secretbox
// under the key of `keyFile` itself, with no associated data.
inline std::string base64Of(const std::string& bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

inline std::string oldFormPassword(const std::filesystem::path& keyFile, std::string_view password)
{
    if (sodium_init() < 0)
        return {};
    unsigned char key[crypto_secretbox_KEYBYTES];
    std::ifstream(keyFile, std::ios::binary).read(reinterpret_cast<char*>(key), sizeof key);
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(password.data()),
                          password.size(), bytes, key);
    return "enc1:" + base64Of(sealed);
}

// A password sealed with XChaCha20-Poly1305 under the key derived with `derivationId`,
// bound to `associatedData`, behind `marker`.
inline std::string aeadFormPassword(std::string_view marker, std::uint64_t derivationId,
                                    const std::filesystem::path& keyFile, std::string_view password,
                                    std::string_view associatedData)
{
    if (sodium_init() < 0)
        return {};
    unsigned char fileKey[crypto_kdf_KEYBYTES];
    std::ifstream(keyFile, std::ios::binary).read(reinterpret_cast<char*>(fileKey), sizeof fileKey);
    unsigned char key[crypto_aead_xchacha20poly1305_ietf_KEYBYTES];
    crypto_kdf_derive_from_key(key, sizeof key, derivationId, "RplSenha", fileKey);
    constexpr std::size_t nonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    std::string sealed(nonceSize + crypto_aead_xchacha20poly1305_ietf_ABYTES + password.size(), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(bytes, nonceSize);
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        bytes + nonceSize, nullptr, reinterpret_cast<const unsigned char*>(password.data()), password.size(),
        reinterpret_cast<const unsigned char*>(associatedData.data()), associatedData.size(), nullptr, bytes, key);
    return std::string(marker) + base64Of(sealed);
}

// A password in the "enc2:" form written before the pair was sealed together: the key
// derived with id 2, bound to `associatedData` (settings::sideBinding).
inline std::string sideBoundPassword(const std::filesystem::path& keyFile, std::string_view password,
                                     std::string_view associatedData)
{
    return aeadFormPassword("enc2:", 2, keyFile, password, associatedData);
}

// A password in the "enc3:" form written before the values were recorded with it: the key
// derived with id 3, bound to `associatedData` (settings::pairBinding).
inline std::string pairBoundPassword(const std::filesystem::path& keyFile, std::string_view password,
                                     std::string_view associatedData)
{
    return aeadFormPassword("enc3:", 3, keyFile, password, associatedData);
}

}  // namespace testsupport
