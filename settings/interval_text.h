#pragma once

#include <string>
#include <string_view>

namespace settings {

// Limits of the interval field, in seconds.
inline constexpr int kMinInterval = 15;
inline constexpr int kMaxInterval = 600;
inline constexpr int kDefaultInterval = 20;

// Reads the stored interval the way the original program did (Delphi's StrToIntDef):
// a 32-bit decimal or "$"/"x"/"0x" hexadecimal number; anything else gives defaultValue.
int intervalFromText(std::string_view text, int defaultValue = kDefaultInterval);

int clampInterval(int seconds);

std::string intervalToText(int seconds);

} // namespace settings
