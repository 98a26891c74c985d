#pragma once
// On/off settings as users write them in environment variables.

#include <optional>
#include <string_view>

namespace rtl {

// True for 1, true, yes and on; false for 0, false, no and off (any case); nothing for any other
// text, the empty one included, so that each caller decides what a missing or odd value means.
std::optional<bool> ParseSwitch(std::string_view AText);

// The spellings ParseSwitch accepts, for messages that refuse a value.
inline constexpr const char* SwitchSpellings = "1/0, true/false, yes/no or on/off";

} // namespace rtl
