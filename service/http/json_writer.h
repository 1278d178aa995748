// SPDX-License-Identifier: Apache-2.0
// A small JSON writer for the replies sent on every request: it appends to a
// string the caller keeps (and reuses), so a reply costs no allocation once
// the string has grown to its size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace service::http {

// Appends `text` as a JSON string: quoted, with '"', '\\' and the control
// characters escaped, and each byte that is not part of well-formed UTF-8
// replaced by U+FFFD, so that the result is valid JSON whatever the bytes.
void AppendJsonString(std::string& out, std::string_view text);

// Appends `value` in decimal.
void AppendJsonUint(std::string& out, std::uint64_t value);

}  // namespace service::http
