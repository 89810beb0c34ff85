#include "settings/interval_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace settings {
namespace {

std::optional<int> hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// Returns the length of a hexadecimal marker at the start of text, 0 when none.
std::size_t hexMarkerLength(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X"))
        return 2;
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X'))
        return 1;
    return 0;
}

// Any 32-bit pattern is accepted, so $FFFFFFFF is -1. Leading zeros do not count
// against the eight digits: a value is too long only once it needs more than 32 bits.
std::optional<std::uint32_t> parseHex(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        const auto digit = hexDigit(c);
        if (!digit || value > 0x0FFFFFFFu)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(*digit);
    }
    return value;
}

// The magnitude of a decimal number, at most 2^31 so that INT32_MIN can be read.
std::optional<std::uint32_t> parseDecimal(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0x80000000u)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

int intervalFromText(std::string_view text, int defaultValue)
{
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos)
        return defaultValue;
    text.remove_prefix(start);

    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);

    const std::size_t marker = hexMarkerLength(text);
    std::uint32_t magnitude = 0;
    if (marker > 0) {
        const auto value = parseHex(text.substr(marker));
        if (!value)
            return defaultValue;
        magnitude = *value;
    } else {
        const auto value = parseDecimal(text);
        if (!value || (*value == 0x80000000u && !negative))
            return defaultValue;
        magnitude = *value;
    }
    // A sign applies to the 32-bit pattern, wrapping around (-$FFFFFFFF is 1): unsigned
    // arithmetic wraps by definition, and the cast is two's complement in C++20.
    return static_cast<int>(negative ? 0u - magnitude : magnitude);
}

int clampInterval(int seconds) { return std::clamp(seconds, kMinInterval, kMaxInterval); }

std::string intervalToText(int seconds) { return std::to_string(seconds); }

}  // namespace settings
