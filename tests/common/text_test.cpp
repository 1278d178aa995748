// SPDX-License-Identifier: Apache-2.0
#include "common/text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using pelkora::IsSpace;
using pelkora::TrimSpace;
using pelkora::ValidUtf8;

TEST(IsSpace, MatchesTheFoundationSet) {
  for (char32_t c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029,
                     0x202F, 0x205F, 0x3000}) {
    EXPECT_TRUE(IsSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x00, 0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0x180E, 0x200B, 0x200C, 0x2027, 0x202A, 0x2060,
                     0x3001, 0xFEFF, 0xFFFD}) {
    EXPECT_FALSE(IsSpace(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// Text loses Unicode white space at both ends, and nothing else: the
// zero-width and format characters that look like space stay.
TEST(TrimSpace, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n\v\f\r10.0.0.7\r\n", "10.0.0.7"},
      {"\u00a010.0.0.7\u0085", "10.0.0.7"},                    // no-break space, next line
      {"\u1680\u2000\u200a10.0.0.7\u2028\u2029", "10.0.0.7"},  // ogham, en quad, hair; separators
      {"\u202f\u205f\u300010.0.0.7\u3000", "10.0.0.7"},        // narrow, math, ideographic
      {"\u200b10.0.0.7\ufeff", "\u200b10.0.0.7\ufeff"},        // zero width, byte order mark
      {"\u180e10.0.0.7\x1c", "\u180e10.0.0.7\x1c"},            // Mongolian vowel separator, FS
      {"a \u3000 b", "a \u3000 b"},
      {"\u3000 \u00a0", ""},
      {"\xa0"
       "10.0.0.7\xc2",
       "\xa0"
       "10.0.0.7\xc2"},                       // broken UTF-8 is text
      {" \xFF Ping \xC2", "\xFF Ping \xC2"},  // and is not trimmed past
      {"\x80\u3000", "\x80"},                 // a stray continuation byte stays
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(TrimSpace(text), want) << text;
  static_assert(TrimSpace(" 8.8.8.8\u3000") == "8.8.8.8");
}

TEST(ValidUtf8, KeepsWellFormedTextAndReplacesEachBadByte) {
  const std::string kBad(pelkora::kReplacementCharacter);
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"8.8.8.8 美国 Google", "8.8.8.8 美国 Google"},
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},  // four-byte sequence
      {"a\xFF"
       "b",
       "a" + kBad + "b"},
      {"\xC0\xAF", kBad + kBad},                        // overlong '/'
      {"\xED\xA0\x80", kBad + kBad + kBad},             // a surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // past U+10FFFF
      {"\xE4\xB8", kBad + kBad},                        // cut short at the end
      {"\xE4"
       "x",
       kBad + "x"},                                      // cut short by ASCII
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // NUL is a character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUtf8(c.in), c.want) << c.in;
  }
}

}  // namespace
