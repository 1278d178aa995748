// SPDX-License-Identifier: Apache-2.0
// The text types of a clipboard offer named by MIME type (Wayland): which one
// to read, how its bytes become UTF-8 text, and which ones to offer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clipboard {

// The types under which we offer our own text: every one carries UTF-8.
inline constexpr const char* kOfferedTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"};

// The type to read the text under, best first: UTF-8 text, plain text, then
// the X selection targets that XWayland bridges. None when the offer holds no
// text (an image).
std::optional<std::string> PickTextType(const std::vector<std::string>& offered);

// The text carried by `bytes` received under `type`: STRING is Latin-1 and is
// turned into UTF-8; every other type is taken as UTF-8 already.
std::string DecodeText(std::string_view type, std::string_view bytes);

}  // namespace clipboard
