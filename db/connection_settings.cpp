/*
 * Turns the raw texts of a connection profile into the owned settings a connection keeps. Host,
 * database and user pass through one trimming helper that maps blank to absent; the port is parsed
 * without ever throwing.
 */
#include "db/connection_settings.h"

#include <charconv>

namespace db {
namespace {

// The cast keeps bytes from 128 up, such as those of UTF-8 letters, from counting as negative
// where char is signed and being trimmed.
bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

std::optional<std::string> given(std::string_view text)
{
    std::string_view trimmed = trimControlAndBlank(text);
    if (trimmed.empty())
        return std::nullopt;
    // Copied because the view points into the caller's text, which the settings may outlive.
    return std::string(trimmed);
}

}  // namespace

std::string_view trimControlAndBlank(std::string_view text)
{
    while (!text.empty() && isTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

unsigned portFromText(std::string_view text)
{
    std::string_view trimmed = trimControlAndBlank(text);
    if (trimmed.empty())
        return kDefaultPort;
    // std::from_chars takes no leading plus, so "+3307" is read as 3307; a lone "+" leaves nothing
    // to parse and gives 0.
    if (trimmed.front() == '+')
        trimmed.remove_prefix(1);
    long value = 0;
    auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // The end check refuses trailing characters: "3306x" parses as 3306 but stops before the x, so
    // it gives 0.
    if (error != std::errc() || end != trimmed.data() + trimmed.size() || value < 0 || value > 65535)
        return 0;
    return static_cast<unsigned>(value);
}

ConnectionSettings makeConnectionSettings(const ConnectionTexts& texts)
{
    ConnectionSettings settings;
    settings.host = given(texts.endereco);
    settings.port = portFromText(texts.porta);
    settings.database = given(texts.banco);
    settings.user = given(texts.usuario);
    // Byte for byte: a password may begin or end with a blank, and the window and
    // --set-password seal it as typed.
    if (!texts.senha.empty())
        settings.password = std::string(texts.senha);
    settings.tls = makeTlsOptions(texts.tls, texts.certificadoCa);
    settings.loginRefusal = texts.loginRefusal;
    return settings;
}

}  // namespace db
