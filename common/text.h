// SPDX-License-Identifier: Apache-2.0
// Rules for text that both programs apply: what counts as white space at the
// ends of a text, and how text that is not UTF-8 is made into UTF-8. Each
// rule is written here once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace pelkora {

// U+FFFD, the replacement character, in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Whether `c` is white space or a line break: general category Z* (Zs, Zl,
// Zp), U+0009 to U+000D and U+0085. This is the set of Foundation's
// whitespaceAndNewlineCharacterSet. Zero-width and format characters that
// look like space (U+200B, U+FEFF, U+180E) are not in it.
constexpr bool IsSpace(char32_t c) {
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:  // controls
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x202F:
    case 0x205F:
    case 0x3000:  // Zs outside the block below
    case 0x2028:  // Zl
    case 0x2029:  // Zp
      return true;
    default: return c >= 0x2000 && c <= 0x200A;  // Zs: en quad .. hair space
  }
}

namespace text_internal {

// The code point of the well-formed sequence of `n` bytes at s[i].
constexpr char32_t CodePointAt(std::string_view s, std::size_t i, std::size_t n) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (n == 1) return lead;
  char32_t c = lead & (0x7Fu >> n);
  for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return c;
}

// The length of the white-space character at s[i], or 0 when none starts
// there.
constexpr std::size_t SpaceAt(std::string_view s, std::size_t i) {
  const std::size_t n = Utf8SequenceLength(s, i);
  return n != 0 && IsSpace(CodePointAt(s, i, n)) ? n : 0;
}

}  // namespace text_internal

// `text` without white space (IsSpace) at either end. Bytes that are not
// well-formed UTF-8 are text: never trimmed, and never trimmed past.
constexpr std::string_view TrimSpace(std::string_view text) {
  for (std::size_t n; !text.empty() && (n = text_internal::SpaceAt(text, 0)) != 0;) text.remove_prefix(n);
  while (!text.empty()) {
    // A character is at most four bytes: find where the last one starts.
    std::size_t n = 0;
    for (std::size_t back = 1; back <= 4 && back <= text.size() && n == 0; ++back) {
      const std::size_t at = text.size() - back;
      if ((static_cast<unsigned char>(text[at]) & 0xC0u) == 0x80u) continue;  // continuation
      n = text_internal::SpaceAt(text, at) == back ? back : 0;
      if (n == 0) break;
    }
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

// `text` with each byte that is not part of a well-formed UTF-8 sequence
// replaced by U+FFFD; well-formed text comes back unchanged. A sequence cut
// short gives one U+FFFD per byte, so the length of the damage stays visible.
inline std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8SequenceLength(text, i);
    if (n == 0) {
      out += kReplacementCharacter;
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace pelkora
