// SPDX-License-Identifier: Apache-2.0
#include "clipboard/text_offer.h"

#include <algorithm>

namespace clipboard {

std::optional<std::string> PickTextType(const std::vector<std::string>& offered) {
  static constexpr std::string_view kPreferred[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT",
                                                    "STRING"};
  for (std::string_view type : kPreferred) {
    if (std::find(offered.begin(), offered.end(), type) != offered.end()) return std::string(type);
  }
  return std::nullopt;
}

std::string DecodeText(std::string_view type, std::string_view bytes) {
  if (type != "STRING") return std::string(bytes);
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      text.push_back(c);
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

}  // namespace clipboard
