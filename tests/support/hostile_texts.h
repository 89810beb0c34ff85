#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A text a server or a change record could send, and how every log and terminal output
// shows it (UTF-8). `oneLine` texts have no line break, so they fit in a settings value.
struct HostileText {
    const char* what;
    std::string text;
    // Written by code point, not by UTF-8 byte: U+009B is two bytes in `text` but shows as \x9b. A
    // backslash already in `text` is not doubled.
    std::string shown;
    // False just for texts with \n or \r; U+2028, U+2029 and U+0085 still count as one line.
    bool oneLine = true;
};

inline const std::vector<HostileText>& hostileTexts()
{
    // Literals are split after \x7f because a hex escape would swallow the following "b" as
    // another digit. The "neighbours" sit just outside the escaped ranges, such as U+200A before
    // U+200B, and catch a range made too wide.
    static const std::vector<HostileText> texts = {
        {"line feed forging a line", "erro\n[Replicador][MySQL] falso", "erro\\n[Replicador][MySQL] falso", false},
        {"carriage return and line feed", "a\r\nb\rc", "a\\r\\nb\\rc", false},
        {"tab and the other C0 controls", "a\tb\x01\x08\x0b\x0c\x1f", "a\\tb\\x01\\x08\\x0b\\x0c\\x1f"},
        {"terminal escapes: clear, title, bell", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"DEL",
         "a\x7f"
         "b",
         "a\\x7fb"},
        {"8-bit CSI and the other C1 controls", "\u009b2J\u0080\u009f", "\\x9b2J\\x80\\x9f"},
        {"next line (C1)",
         "a\u0085"
         "b",
         "a\\x85b"},
        {"line and paragraph separators",
         "a\u2028"
         "b\u2029"
         "c",
         "a\\u2028b\\u2029c"},
        {"bidi embeddings and overrides",
         "\u202a\u202b\u202c\u202d\u202e"
         "abc",
         "\\u202a\\u202b\\u202c\\u202d\\u202eabc"},
        {"bidi isolates", "\u2066\u2067\u2068\u2069", "\\u2066\\u2067\\u2068\\u2069"},
        {"bidi marks", "\u061c\u200e\u200f", "\\u061c\\u200e\\u200f"},
        {"zero-width space, non-joiner, joiner, word joiner, byte order mark",
         "a\u200b\u200c\u200d\u2060\ufeff"
         "b",
         "a\\u200b\\u200c\\u200d\\u2060\\ufeffb"},
        {"tag characters", "\U000E0001\U000E0041\U000E007F\U000E0000", "\\U000e0001\\U000e0041\\U000e007f\\U000e0000"},
        {"neighbours that stay", "\u00a0\u200a\u2027\u202f\u2061\u206a\ufefe\U000E0100~",
         "\u00a0\u200a\u2027\u202f\u2061\u206a\ufefe\U000E0100~"},
        {"the program's own text stays", "Conexão não aberta: 'ç' \\n \\x1b 😀", "Conexão não aberta: 'ç' \\n \\x1b 😀"},
    };
    return texts;
}

}  // namespace testsupport
