/*
 * Pins down how interval texts become numbers, how numbers are held to the allowed range and how
 * they are written back. Parsing and limiting are separate steps: intervalFromText returns 9000 or
 * -45 unchanged, and clampInterval alone applies the limits.
 */
#include "settings/interval_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string_view>

namespace settings {
namespace {

struct IntervalCase {
    std::string_view text;
    int expected;
};

// GoogleTest finds this by argument type and uses it to show a failing case as its text and number
// instead of raw bytes.
void PrintTo(const IntervalCase& c, std::ostream* out) { *out << '"' << c.text << "\" -> " << c.expected; }

class IntervalFromText : public testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalFromText, ReadsDecimalOrMarkedHexadecimalElseTheDefault)
{
    EXPECT_EQ(intervalFromText(GetParam().text), GetParam().expected);
}

// The default is 20, so 20 marks a refused text everywhere but in the first case. Blanks may lead
// but not trail, and "007" is decimal. Hexadecimal fills 32 bits as two's complement: $FFFFFFFF is
// -1, so -$FFFFFFFF is 1, and -$80000000 stays INT_MIN. Decimal beyond int is refused, not
// wrapped.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntervalFromText,
    testing::Values(IntervalCase{"20", 20}, IntervalCase{"5", 5}, IntervalCase{"9000", 9000}, IntervalCase{"0", 0},
                    IntervalCase{"007", 7}, IntervalCase{"abc", 20}, IntervalCase{"", 20}, IntervalCase{"   ", 20},
                    IntervalCase{"0x1E", 30}, IntervalCase{"0X1e", 30}, IntervalCase{"$1E", 30},
                    IntervalCase{"x1E", 30}, IntervalCase{"X1E", 30}, IntervalCase{"$1e", 30}, IntervalCase{"  30", 30},
                    IntervalCase{"30 ", 20}, IntervalCase{"30s", 20}, IntervalCase{"1.5", 20}, IntervalCase{"+45", 45},
                    IntervalCase{"-45", -45}, IntervalCase{"+", 20}, IntervalCase{"-", 20}, IntervalCase{"--5", 20},
                    IntervalCase{"- 5", 20}, IntervalCase{"2147483647", INT_MAX}, IntervalCase{"2147483648", 20},
                    IntervalCase{"-2147483648", INT_MIN}, IntervalCase{"-2147483649", 20},
                    IntervalCase{"99999999999999999999999", 20}, IntervalCase{"$", 20}, IntervalCase{"0x", 20},
                    IntervalCase{"x", 20}, IntervalCase{"$G", 20}, IntervalCase{"$1G", 20}, IntervalCase{"0x 1E", 20},
                    IntervalCase{"$$1E", 20}, IntervalCase{"$FFFFFFFF", -1}, IntervalCase{"$7FFFFFFF", INT_MAX},
                    IntervalCase{"$80000000", INT_MIN}, IntervalCase{"$123456789", 20},
                    IntervalCase{"$0000000001E", 30},  // leading zeros are not digits that count
                    IntervalCase{"-$1E", -30}, IntervalCase{"-0x1E", -30}, IntervalCase{"+$1E", 30},
                    IntervalCase{"-$80000000", INT_MIN}, IntervalCase{"-$FFFFFFFF", 1}));

// Text out of range gives the caller's value just as unreadable text does; a readable 60 ignores
// it.
TEST(IntervalFromTextDefault, IsTheCallersValue)
{
    EXPECT_EQ(intervalFromText("abc", 45), 45);
    EXPECT_EQ(intervalFromText("2147483648", -1), -1);
    EXPECT_EQ(intervalFromText("60", 45), 60);
}

// Limits are 15 and 600, both included; the values on either side catch an off-by-one.
TEST(ClampInterval, KeepsTheFieldLimits)
{
    const struct {
        int seconds;
        int expected;
    } cases[] = {{INT_MIN, 15}, {-1, 15},   {0, 15},    {14, 15},      {15, 15},
                 {20, 20},      {600, 600}, {601, 600}, {INT_MAX, 600}};
    for (const auto& c : cases)
        EXPECT_EQ(clampInterval(c.seconds), c.expected) << c.seconds;
}

// The default here is 0, which is not among the values, so a text that failed to parse could not
// pass. INT_MIN matters because its positive counterpart does not fit in int.
TEST(IntervalToText, IsDecimalAndReadsBack)
{
    for (const int seconds : {15, 20, 600, -45, INT_MIN, INT_MAX}) {
        EXPECT_EQ(intervalFromText(intervalToText(seconds), 0), seconds);
    }
    EXPECT_EQ(intervalToText(300), "300");
    EXPECT_EQ(intervalToText(-7), "-7");
}

}  // namespace
}  // namespace settings
