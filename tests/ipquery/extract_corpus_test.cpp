// SPDX-License-Identifier: Apache-2.0
// The searches against RE2 running the two regular expressions, over a large
// generated corpus of texts built to sit on every edge of the patterns:
// digit runs around three, dots and colons in every arrangement, hex letters
// and other word characters on both sides, multi-byte and full-width
// characters, bytes of broken UTF-8, NUL, and long runs.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "ipquery/ipquery.h"
#include "tests/ipquery/search_oracle.h"

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kPieces[] = {
    // the punctuation of both patterns
    ".",
    ".",
    ".",
    ":",
    ":",
    "::",
    ":::",
    // word characters that are not digits
    "a",
    "F",
    "e",
    "g",
    "Z",
    "x",
    "_",
    // non-word ASCII
    " ",
    "\n",
    "%",
    "/",
    "[",
    "]",
    "-",
    ",",
    // non-ASCII: Chinese, full-width digit, colon and dot, Latin-1
    "服",
    "务器",
    "。",
    "１",
    "：",
    "．",
    "é",
    // broken UTF-8: lone continuation, invalid byte, truncated sequences, surrogate
    "\x80",
    "\xff",
    "\xc3",
    "\xe6\x9c",
    "\xed\xa0\x80",
    // NUL
    "\0"sv,
    // address fragments
    "255",
    "192.168.",
    "10.0.0.1",
    "::ffff:",
    "ffff",
    "fe80",
    "2001:db8",
    "1.2.3.4",
    "0.0",
};

class CorpusGenerator {
 public:
  explicit CorpusGenerator(std::uint64_t seed) : rng_(seed) {}

  std::string text(std::size_t maxPieces) {
    std::string s;
    const std::size_t n = 1 + pick(maxPieces);
    for (std::size_t i = 0; i < n; ++i) {
      switch (pick(6)) {
        case 0: s += kPieces[pick(std::size(kPieces))]; break;
        case 1: s += digits(pick(8) == 0 ? 4 + pick(3) : 1 + pick(3)); break;
        case 2: s += hex(1 + pick(5)); break;
        case 3:
          s += hex(1 + pick(4));
          s += pick(4) == 0 ? "::" : ":";
          break;
        default:
          s += digits(1 + pick(3));
          s += '.';
          break;
      }
    }
    return s;
  }

  // Text that cannot take part in a match but touches one: letters outside
  // hex, underscore, spaces and Chinese, cut anywhere (so broken UTF-8 too).
  // Placed before a text, it moves the text across the searches' blocks.
  std::string padding(std::size_t maxBytes) {
    static constexpr std::string_view kFill = "gz_ \n\xe6\x9c\x8d";
    std::string s;
    const std::size_t n = pick(maxBytes + 1);
    while (s.size() < n) s += kFill[pick(kFill.size())];
    return s;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
    return s;
  }
  std::string hex(std::size_t n) {
    static constexpr std::string_view kHex = "0123456789abcdefABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += kHex[pick(kHex.size())];
    return s;
  }

  std::mt19937_64 rng_;
};

TEST(SearchCorpusTest, MatchesRE2OnGeneratedTexts) {
  CorpusGenerator gen(0x5eed1);
  int ipv4Found = 0;
  int ipv6Found = 0;
  constexpr int kTexts = 25000;
  for (int i = 0; i < kTexts; ++i) {
    const std::string text = gen.padding(i % 2 ? 200 : 0) + gen.text(i % 200 == 0 ? 2000 : 40);
    const std::string diff = ipquery::oracle::compareWithReference(text);
    ASSERT_EQ(diff, "") << "text: " << ipquery::oracle::escaped(text);
    ipv4Found += !ipquery::IPv4Pattern.FindString(text).empty();
    ipv6Found += !ipquery::ExtractIPv6(text).empty();
  }
  // The corpus must exercise both outcomes of both searches.
  EXPECT_GT(ipv4Found, kTexts / 10);
  EXPECT_LT(ipv4Found, kTexts * 9 / 10);
  EXPECT_GT(ipv6Found, kTexts / 10);
  EXPECT_LT(ipv6Found, kTexts * 9 / 10);
}

TEST(SearchCorpusTest, MatchesRE2OnLongRuns) {
  // Runs of a hundred kilobytes of one unit (digits and dots, hex and
  // colons, Chinese), broken now and then by a few generated pieces; with
  // and without addresses after them.
  CorpusGenerator gen(0x5eed2);
  const std::string_view units[] = {"1.", "12.", "1234.", "a:", "ab:", "12:", "1.2.3", "::", "\xe6\x9c\x8d"};
  for (const std::string_view unit : units) {
    for (const std::string_view tail : {""sv, " 8.8.4.4 2001:db8::9"sv}) {
      std::string text;
      while (text.size() < 100000) {
        text += unit;
        if (text.size() % 7919 < unit.size()) text += gen.text(3);
      }
      text += tail;
      ASSERT_EQ(ipquery::oracle::compareWithReference(text), "") << "unit " << ipquery::oracle::escaped(unit);
    }
  }
}

}  // namespace
