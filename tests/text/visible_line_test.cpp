/*
 * Runs the shared hostile strings through the byte and QString forms of text::visibleLine, then
 * adds an embedded NUL and a byte that is not UTF-8.
 */
#include "support/hostile_texts.h"
#include "text/visible_line.h"

#include <gtest/gtest.h>

namespace {

TEST(VisibleLine, ShowsEveryControlSeparatorAndBidiControlEscapedAndKeepsTheRest)
{
    for (const auto& hostile : testsupport::hostileTexts()) {
        SCOPED_TRACE(hostile.what);
        EXPECT_EQ(text::visibleLine(hostile.text), hostile.shown);
        EXPECT_EQ(text::visibleLine(QString::fromStdString(hostile.text)), QString::fromStdString(hostile.shown));
        EXPECT_EQ(text::visibleLine(hostile.shown), hostile.shown) << "a second pass changes nothing";
    }
    // The explicit length keeps the NUL inside the view; without it the text would end after "a".
    EXPECT_EQ(text::visibleLine(std::string_view("a\0b", 3)), "a\\x00b");
    EXPECT_EQ(text::visibleLine(std::string_view("\xff"
                                                 "a")),
              "\uFFFD"
              "a")
        << "bytes that are not UTF-8";
}

}  // namespace
