/*
 * Checks both overloads of text::visibleLine, for UTF-8 strings and for QString, on escaping,
 * malformed input and length limits. Inputs run from a shared list or local tables, and a scoped
 * trace names the failing row. Most results are fed in again, because text that was already
 * escaped or cut must come out unchanged.
 */
#include "support/hostile_texts.h"
#include "text/visible_line.h"

#include <gtest/gtest.h>

namespace {

TEST(VisibleLine, ShowsEveryControlSeparatorBidiZeroWidthAndTagCharacterEscapedAndKeepsTheRest)
{
    for (const auto& hostile : testsupport::hostileTexts()) {
        SCOPED_TRACE(hostile.what);
        EXPECT_EQ(text::visibleLine(hostile.text), hostile.shown);
        EXPECT_EQ(text::visibleLine(QString::fromStdString(hostile.text)), QString::fromStdString(hostile.shown));
        EXPECT_EQ(text::visibleLine(hostile.shown), hostile.shown) << "a second pass changes nothing";
    }
    // The explicit length 3 keeps the NUL and the b; a plain C string would end after the a.
    EXPECT_EQ(text::visibleLine(std::string_view("a\0b", 3)), "a\\x00b");
}

TEST(VisibleLine, ShowsEachByteThatIsNotUtf8AsItsHexAndHalfASurrogatePairAsItsCode)
{
    // The first literal is split because a hex escape takes every hex digit after it, so the a
    // would join the \xff.
    const struct {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"a byte that starts nothing",
         "\xff"
         "a",
         "\\xffa"},
        {"a sequence cut short", "a\xc3", "a\\xc3"},
        {"a continuation byte alone", "\x80z", "\\x80z"},
        {"an over-long slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate in UTF-8", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a valid neighbour stays", "\xc3\xa7\xf0\x9f\x98\x80", "\xc3\xa7\xf0\x9f\x98\x80"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        EXPECT_EQ(text::visibleLine(each.text), each.shown);
        EXPECT_EQ(text::visibleLine(each.shown), each.shown) << "a second pass changes nothing";
    }
    EXPECT_EQ(text::visibleLine(QString(QChar(0xd800)) + QLatin1Char('a')), QStringLiteral("\\ud800a"));
}

// A text longer than the bound ends with the mark naming the bytes of the text left out,
// cut where a character (or an escape) ends, and a second pass keeps it as it is.
TEST(VisibleLine, CutsAnOverLongTextAtTheBoundAndCountsTheBytesLeftOut)
{
    const std::string mark = "\u2026 (";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"plain letters", std::string(51857, 'x')},
        {"two-byte letters",
         [] {
             std::string text;
             for (int i = 0; i < 9000; ++i)
                 text += "\xc3\xa7";
             return text;
         }()},
        {"controls that grow fourfold", std::string(6000, '\x1b')},
        {"tag characters",
         [] {
             std::string text;
             // U+E0001 takes 4 bytes and shows as the 10 of \U000e0001, so 8000 bytes would grow
             // to 20000.
             for (int i = 0; i < 2000; ++i)
                 text += "\xf3\xa0\x80\x81";
             return text;
         }()},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        const std::string shown = text::visibleLine(each.text);
        ASSERT_LE(shown.size(), text::kLongestShownText);
        const std::size_t at = shown.rfind(mark);
        ASSERT_NE(at, std::string::npos) << shown.substr(shown.size() - 80);
        const std::string head = shown.substr(0, at);
        // The head is what the text's first bytes show as; the count is the rest of the text.
        std::size_t headBytes = 0;
        // The tenfold bound keeps this call from cutting. A prefix ending inside a character shows
        // a stray \x escape, so it cannot match the head.
        while (text::visibleLine(each.text.substr(0, headBytes), each.text.size() * 10) != head) {
            ++headBytes;
            ASSERT_LE(headBytes, each.text.size());
        }
        EXPECT_EQ(shown.substr(at), mark + std::to_string(each.text.size() - headBytes) + " bytes more)");
        // The cut reserves 37 bytes for the mark and can lose up to 9 more to a 10-byte escape, so
        // 64 is enough slack.
        EXPECT_GT(head.size() + 64, text::kLongestShownText) << "cut near the bound, not far before it";
        EXPECT_EQ(text::visibleLine(shown), shown) << "a second pass changes nothing";
        // The count is in UTF-8 bytes for a QString too, not in UTF-16 units.
        EXPECT_EQ(text::visibleLine(QString::fromStdString(each.text)), QString::fromStdString(shown));
    }
    const std::string fits(text::kLongestShownText, 'y');
    EXPECT_EQ(text::visibleLine(fits), fits) << "a text of the bound exactly is shown whole";
    // Here 16347 letters stay and the mark counts 3653, 16368 bytes in all.
    const std::size_t line = text::visibleLine(std::string(20000, 'z'), text::kLongestShownLine).size();
    EXPECT_LE(line, text::kLongestShownLine);
    EXPECT_GT(line + 64, text::kLongestShownLine) << "a whole line has the longer bound";
}

}  // namespace
