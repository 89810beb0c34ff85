#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// The longest text of a server, a record or a setting as one output shows it, and the
// longest whole line (a log line, a verify line made of such texts): a text that is longer
// ends "… (N bytes more)", N counting the bytes of the text that are left out. Both stay
// well under the 48 KiB at which the journal splits a line.
constexpr std::size_t kLongestShownText = 4096;
constexpr std::size_t kLongestShownLine = 16384;

// A text as one line of a log, a terminal or a JSON value: what a server or a change record
// sends must neither start a line of its own, nor drive the terminal, nor turn the line's
// writing around, nor hide in characters that show nothing. So every C0 and C1 control,
// DEL, the Unicode line and paragraph separators, the bidirectional controls (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), the zero-width characters (U+200B
// to U+200D, U+2060, U+FEFF) and the tag characters (U+E0000 to U+E007F) are written as
// visible escapes: "\n", "\r" and "\t" for those three, "\xHH" for the other characters
// below U+0100 ("\x1b", "\x85"), "\uHHHH" for the rest ("\u2028", "\u202e") and
// "\U000HHHHH" for the tags, in lower-case hex; a byte that is not UTF-8 (or half of a
// surrogate pair) shows as "\xHH" ("\uHHHH"). Everything else, accents and backslashes
// included, stays as it is, so the program's own texts keep their form; the result is cut
// at `longest` bytes of UTF-8; a text that went through once comes out of a second pass
// unchanged. JSON outputs apply it to each text before encoding, so that no reader turns
// an escape of the encoder back into a control.
QString visibleLine(const QString& text, std::size_t longest = kLongestShownText);

// The same for UTF-8 text, in UTF-8.
std::string visibleLine(std::string_view utf8, std::size_t longest = kLongestShownText);

}  // namespace text
