/*
 * Lowercases the text and maps the four accepted spellings of on to true and of off to false;
 * anything else yields no value.
 */
#include "rtl/switches.h"

#include <string>

#include "rtl/sysutils.h"

namespace rtl {

std::optional<bool> ParseSwitch(std::string_view AText) {
  const std::string lower = LowerCase(AText);
  if (lower == "1" || lower == "true" || lower == "yes" || lower == "on")
    return true;
  if (lower == "0" || lower == "false" || lower == "no" || lower == "off")
    return false;
  return std::nullopt;
}

} // namespace rtl
