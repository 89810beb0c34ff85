#pragma once

#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace testsupport {

// A password in the "enc1:" form that settings files written before hold: secretbox
// under the key of `keyFile` itself, with no associated data.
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
    std::string text(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return "enc1:" + text;
}

}  // namespace testsupport
