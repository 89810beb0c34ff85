#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace text {

// A text as one line of a log or of a terminal: what a server or a change record sends
// must neither start a line of its own, nor drive the terminal, nor turn the line's
// writing around. So every C0 and C1 control, DEL, the Unicode line and paragraph
// separators and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) are written as visible escapes: "\n", "\r" and "\t" for those three,
// "\xHH" for the other characters below U+0100 ("\x1b", "\x85"), "\uHHHH" for the rest
// ("\u2028", "\u202e"), in lower-case hex. Everything else, accents and backslashes
// included, stays as it is, so the program's own texts keep their form; a text that went
// through once comes out of a second pass unchanged.
QString visibleLine(const QString& text);

// The same for UTF-8 text, in UTF-8 (bytes that are not UTF-8 show as U+FFFD).
std::string visibleLine(std::string_view utf8);

}  // namespace text
