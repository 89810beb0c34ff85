#pragma once

#include <string>
#include <string_view>

namespace settings {

// Limits of the interval field, in seconds.
inline constexpr int kMinInterval = 15;
inline constexpr int kMaxInterval = 600;
inline constexpr int kDefaultInterval = 20;

// Reads a stored interval: optional leading blanks and sign, then either decimal digits
// within the 32-bit range, or a hexadecimal marker ("$", "x", "X", "0x", "0X") and up to
// eight significant hexadecimal digits taken as a 32-bit pattern ($FFFFFFFF is -1).
// Anything else, trailing characters included, gives defaultValue. Settings files
// written by hand hold every one of these forms, so all of them stay readable.
int intervalFromText(std::string_view text, int defaultValue = kDefaultInterval);

int clampInterval(int seconds);

std::string intervalToText(int seconds);

}  // namespace settings
