#include "rtl/switches.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace rtl {

std::optional<bool> ParseSwitch(std::string_view AText) {
  std::string lower(AText);
  std::ranges::transform(lower, lower.begin(), [](unsigned char AChar) { return char(std::tolower(AChar)); });
  if (lower == "1" || lower == "true" || lower == "yes" || lower == "on")
    return true;
  if (lower == "0" || lower == "false" || lower == "no" || lower == "off")
    return false;
  return std::nullopt;
}

} // namespace rtl
