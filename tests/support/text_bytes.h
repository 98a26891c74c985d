#pragma once
// The bytes of a text, for tests that hand text to interfaces that take bytes (shader sources,
// stream and archive contents).

#include <cstdint>
#include <string_view>
#include <vector>

namespace vtest {

inline std::vector<uint8_t> TextBytes(std::string_view AText) {
  return {AText.begin(), AText.end()};
}

} // namespace vtest
