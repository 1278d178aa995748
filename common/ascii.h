// SPDX-License-Identifier: Apache-2.0
// ASCII character classes, whatever the locale.
#pragma once

namespace pelkora {

constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value of an ASCII hexadecimal digit in either case, or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace pelkora
