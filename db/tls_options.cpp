/*
 * Turns the two settings texts for TLS into a mode and a CA file, or into a message saying why
 * they do not fit together. One table links modes and words in both directions, so reading a
 * setting and quoting it in a message use the same spelling.
 */
#include "db/tls_options.h"

#include "db/connection_settings.h"

#include <algorithm>

namespace db {
namespace {

// The words must be in lower case, because sameWord lowers only the text it is given.
struct ModeWord {
    TlsMode mode;
    const char* word;
};
constexpr ModeWord kModeWords[] = {
    {TlsMode::Requested, "pedido"},
    {TlsMode::Required, "exigido"},
    {TlsMode::Verified, "verificado"},
};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameWord(std::string_view text, std::string_view word)
{
    // Lengths must match as well: "Exigido" is accepted, "exigid" is not.
    return std::ranges::equal(text, word, [](char a, char b) { return asciiLower(a) == b; });
}

std::string keyText(const char* key, std::string_view value) { return std::string(key) + "=" + std::string(value); }

}  // namespace

const char* tlsModeWord(TlsMode mode)
{
    for (const ModeWord& each : kModeWords)
        if (each.mode == mode)
            return each.word;
    // Reached only for a mode that has no entry in the table.
    return "";
}

TlsOptions makeTlsOptions(std::string_view modeText, std::string_view caFileText)
{
    const std::string_view modeWord = trimControlAndBlank(modeText);
    const std::string_view caFile = trimControlAndBlank(caFileText);
    TlsOptions options;
    // A blank mode keeps the default, Requested. An unknown word returns at once with the problem
    // set, and the CA file is not examined.
    if (!modeWord.empty()) {
        const ModeWord* found = nullptr;
        for (const ModeWord& each : kModeWords)
            if (sameWord(modeWord, each.word))
                found = &each;
        if (!found) {
            options.problem =
                keyText(kTlsKey, modeWord) + " is not a value of " + kTlsKey + ": write pedido, exigido or verificado";
            return options;
        }
        options.mode = found->mode;
    }
    // The CA file and Verified must come together. "Verificado" with no file reports what is
    // missing, and a file with a blank mode reports the unused file; caFile is filled only when
    // neither applies.
    if (options.mode == TlsMode::Verified && caFile.empty())
        options.problem = keyText(kTlsKey, "verificado") + " needs " + kCaFileKey +
                          ", the file (PEM) of the certificate authority that signed the server's certificate";
    else if (options.mode != TlsMode::Verified && !caFile.empty())
        options.problem = keyText(kCaFileKey, caFile) + " is used only with " + keyText(kTlsKey, "verificado") +
                          ": add that line, or remove " + kCaFileKey;
    else
        options.caFile = std::string(caFile);
    return options;
}

}  // namespace db
