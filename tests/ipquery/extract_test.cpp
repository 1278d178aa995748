// SPDX-License-Identifier: Apache-2.0
// The address searches, the parser and the private tests on chosen texts.
// Every text is also run against the RE2 / inet_pton reference, so that each
// expectation here is one that the regular expressions themselves give.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "ipquery/byte_classes.h"
#include "ipquery/ipquery.h"
#include "tests/ipquery/search_oracle.h"

namespace {

using pelkora::Address16;
using ipquery::oracle::compareWithReference;
using ipquery::oracle::escaped;

// Checks address search, range tests, parsing, byte comparison and block classification, by tables
// of chosen texts and by seeded random input. Search and range rows are held against a fixed
// expectation and then against compareWithReference, which gives an empty string when both sides
// agree. The parse tests do the same with platformParse, and bytes() builds the 16-byte values
// that they and the compare test expect. The last test recomputes each class mask one byte at a
// time and holds every form of the classifiers to it. The tests share no state, and the random
// ones use constant seeds.
struct SearchCase {
  std::string_view text;
  std::string_view want;
};

// A match is four fields of one to three digits with a word boundary at both ends. In
// "12.34.56.789.1" the dot after 789 is such a boundary, so the first four fields match. In
// "1.2.3.1234" the last field can take three digits at most and a digit follows them, so nothing
// matches.
TEST(IPv4PatternTest, FindsTheLeftmostMatch) {
  using namespace std::string_view_literals;
  // The "\xff" literal is split from the digits behind it because a hex escape takes every hex
  // digit that follows. The sv suffix on the row with a zero byte keeps the length past that byte;
  // built from a plain pointer, the view would stop there and the row would test nothing new.
  const SearchCase cases[] = {
      {"8.8.8.8", "8.8.8.8"},
      {"服务器8.8.8.8端口", "8.8.8.8"},  // non-ASCII neighbours are non-word
      {"8.8.8.8：53", "8.8.8.8"},        // full-width colon
      {"é1.2.3.4", "1.2.3.4"},
      {"\xff"
       "1.2.3.4\x80",
       "1.2.3.4"},  // bytes of broken UTF-8
      {"v1.2.3.4", ""},
      {"_1.2.3.4", ""},
      {"1.2.3.4_x", ""},
      {"1.2.3.4a", ""},
      {"1.2.3.4.5", "1.2.3.4"},
      {"12.34.56.789.1", "12.34.56.789"},
      {"1.2.3.4-5", "1.2.3.4"},
      {"192.168.1.1:8080", "192.168.1.1"},
      {"1.2.3.1234", ""},
      {"1234.1.1.1", ""},
      {"1234.5.6.7.8", "5.6.7.8"},  // a later start after a spoiled one
      {"a1.2.3.4 5.6.7.8", "5.6.7.8"},
      {"1..2.3.4", ""},
      {"1.2.3.", ""},
      {"1.2.3\n4.5.6.7", "4.5.6.7"},
      {"10.0.0.1 and 8.8.8.8", "10.0.0.1"},
      {"::ffff:192.168.1.1", "192.168.1.1"},
      {"64:ff9b::192.0.2.1", "192.0.2.1"},
      {"999.999.999.999", "999.999.999.999"},  // values are not limited
      {"010.001.002.003", "010.001.002.003"},
      {"１.２.３.４", ""},  // full-width digits
      {"１1.2.3.4", "1.2.3.4"},
      {"1.2.3.4\0x"sv, "1.2.3.4"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.text));
    EXPECT_EQ(ipquery::IPv4Pattern.FindString(c.text), c.want);
    // The reference runs on the same text, so a wrong expectation in the table fails here even if
    // the search shares the mistake.
    EXPECT_EQ(compareWithReference(c.text), "");
  }
}

TEST(IPv4PatternTest, ResultViewsTheInput) {
  // The string has to outlive the result, which points into it. It holds the same address at
  // offsets 3 and 15, so comparing contents could not tell which of the two was found.
  const std::string text = "at 1.2.3.4 and 1.2.3.4";
  const std::string_view got = ipquery::IPv4Pattern.FindString(text);
  // Pointer equality shows both that the first occurrence was taken and that no copy was made;
  // offset 3 is just past "at ".
  EXPECT_EQ(got.data(), text.data() + 3);
  EXPECT_EQ(got.size(), 7u);
}

// A run is an unbroken stretch of hex digits and colons, and it is accepted or dropped as a whole.
// In "std::vector" the d is a hex digit and the v is not, so the run "d::" parses. In "12345::1
// 2001:db8::2" the first run has a five-digit group and fails, and the search goes on to the next
// one. Runs that parse to an IPv4-mapped address are passed over too.
TEST(ExtractIPv6Test, FindsTheFirstRunThatParses) {
  const SearchCase cases[] = {
      {"2001:db8::1", "2001:db8::1"},
      {"fe80::1%en0", "fe80::1"},
      {"[2001:db8::1]:80", "2001:db8::1"},
      {"2001:db8::1/64", "2001:db8::1"},
      {"fe80::1.2.3.4", "fe80::1"},  // a dot ends the run
      {"FE80::1", "FE80::1"},
      {"std::vector", "d::"},
      {"Class::Method", "::"},
      {"gfe80::1g", "fe80::1"},  // no word boundary
      {"服务器2001:db8::1端口", "2001:db8::1"},
      {"12:30:45", ""},
      {"aa:bb:cc:dd:ee:ff", ""},
      {"1:22:333:4444:a:bb:ccc:dddd", "1:22:333:4444:a:bb:ccc:dddd"},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1::2::3", ""},
      {":::", ""},
      {"::", "::"},
      {"abcd 2001:db8::1", "2001:db8::1"},
      {"12345::1 2001:db8::2", "2001:db8::2"},
      {"::ffff:102:304", ""},  // IPv4-mapped
      {"::ffff:102:304 ::1", "::1"},
      {"::102:304", "::102:304"},  // IPv4-compatible counts as IPv6
      {"::ffff:1", "::ffff:1"},
      {"::ffff:192.168.1.1", "::ffff:192"},  // the run stops at the dot
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.text));
    EXPECT_EQ(ipquery::ExtractIPv6(c.text), c.want);
    EXPECT_EQ(compareWithReference(c.text), "");
  }
}

TEST(ExtractIPv6Test, LongRunsAreSkippedWhole) {
  // A run far longer than any address, then a real one.
  const std::string text = std::string(20000, 'a') + ":" + std::string(20000, 'b') + " fd00::7";
  // The first run is 40001 characters long, since every a, every b and the colon belong to it, and
  // the space ends it. The answer must come from behind that space.
  EXPECT_EQ(ipquery::ExtractIPv6(text), "fd00::7");
  EXPECT_EQ(compareWithReference(text), "");
}

// No row sets both flags, because an address counts for one family at most. Both are false for
// addresses outside the ranges and for text that does not parse.
struct PrivateCase {
  std::string_view text;
  bool v4;  // IsPrivateIP
  bool v6;  // IsPrivateIPv6
};

TEST(PrivateTest, Ranges) {
  const PrivateCase cases[] = {
      // IPv4: both bounds of each range belong to it.
      {"10.0.0.0", true, false},
      {"10.255.255.255", true, false},
      {"172.16.0.0", true, false},
      {"172.31.255.255", true, false},
      {"192.168.0.0", true, false},
      {"192.168.255.255", true, false},
      {"127.0.0.0", true, false},
      {"127.255.255.255", true, false},
      {"172.15.255.255", false, false},
      {"172.32.0.0", false, false},
      {"9.255.255.255", false, false},
      {"11.0.0.0", false, false},
      {"128.0.0.0", false, false},
      {"169.254.1.1", false, false},
      {"100.64.0.1", false, false},
      {"0.0.0.0", false, false},
      {"255.255.255.255", false, false},
      {"224.0.0.1", false, false},
      {"999.999.999.999", false, false},
      {"010.0.0.1", false, false},
      // IPv4-mapped IPv6 counts as IPv4, never as IPv6.
      {"::ffff:192.168.1.1", true, false},
      {"::ffff:a01:203", true, false},
      {"::ffff:10.0.0.1", true, false},
      {"::ffff:8.8.8.8", false, false},
      {"::10.0.0.1", false, false},  // IPv4-compatible is not mapped
      // IPv6.
      {"fc00::", false, true},
      {"fd00::1", false, true},
      {"fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, true},
      {"fe80::", false, true},
      {"fe80::1", false, true},
      {"FE80::1", false, true},
      {"febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, true},
      {"fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, false},
      {"fe00::1", false, false},
      {"fec0::1", false, false},
      {"ff02::1", false, false},
      {"::1", false, false},
      {"::", false, false},
      // What does not parse is never private.
      {"fe80::1%en0", false, false},
      {"[fe80::1]", false, false},
      {"fd00::/8", false, false},
      {" 10.0.0.1", false, false},
      {"10.0.0.1 ", false, false},
      {"10.0.0", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.text));
    EXPECT_EQ(ipquery::IsPrivateIP(c.text), c.v4);
    EXPECT_EQ(ipquery::IsPrivateIPv6(c.text), c.v6);
    EXPECT_EQ(compareWithReference(c.text), "");
  }
}

// 32 hex digits to 16 bytes.
Address16 bytes(std::string_view hex) {
  // The input must hold at least 32 hex digits, since the loop indexes up to position 31 without
  // looking at the length.
  Address16 out{};
  for (std::size_t i = 0; i < 16; ++i) {
    // Each pair of digits gives one byte, high half first: "fe" is 15 * 16 + 14 = 254.
    out[i] =
        static_cast<std::uint8_t>(pelkora::HexDigitValue(hex[2 * i]) * 16 + pelkora::HexDigitValue(hex[2 * i + 1]));
  }
  return out;
}

TEST(ParseAddressTest, TextForms) {
  struct Case {
    std::string_view text;
    std::optional<Address16> want;
  };
  // Holds no value, which is what ParseAddress returns for text it rejects.
  const std::optional<Address16> no;
  const Case cases[] = {
      {"::", bytes("00000000000000000000000000000000")},
      {"::1", bytes("00000000000000000000000000000001")},
      {"1::", bytes("00010000000000000000000000000000")},
      {"1::8", bytes("00010000000000000000000000000008")},
      {"1:2:3:4:5:6:7:8", bytes("00010002000300040005000600070008")},
      {"1:2:3:4:5:6:7::", bytes("00010002000300040005000600070000")},
      {"::2:3:4:5:6:7:8", bytes("00000002000300040005000600070008")},
      {"1:2:3::6:7:8", bytes("00010002000300000000000600070008")},
      {"0000:0000:0000:0000:0000:0000:0000:00aB", bytes("000000000000000000000000000000ab")},
      {"FfFf::", bytes("ffff0000000000000000000000000000")},
      {"::ffff:1.2.3.4", bytes("00000000000000000000ffff01020304")},
      {"::1.2.3.4", bytes("00000000000000000000000001020304")},
      {"1:2:3:4:5:6:1.2.3.4", bytes("00010002000300040005000601020304")},
      {"1:2:3:4:5::1.2.3.4", bytes("00010002000300040005000001020304")},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", bytes("ffffffffffffffffffffffffffffffff")},
      {"0.0.0.0", bytes("00000000000000000000ffff00000000")},
      {"255.255.255.255", bytes("00000000000000000000ffffffffffff")},
      {"", no},
      {":", no},
      {":::", no},
      {"1:::2", no},
      {"1::2::3", no},
      {":1::", no},
      {"::1:", no},
      {"1:2:3:4:5:6:7:8:9", no},
      {"1:2:3:4:5:6:7", no},
      {"1:2:3:4:5:6:7:8::", no},  // "::" must stand for at least one group
      {"::1:2:3:4:5:6:7:8", no},
      {"1:2:3:4::5:6:7:8", no},
      {"12345::", no},
      {"g::", no},
      {" ::1", no},
      {"::1 ", no},
      {"fe80::1%en0", no},
      {"[::1]", no},
      {"::1/128", no},
      {"1:2:3:4:5:6:7:1.2.3.4", no},
      {"1:2:3:4:5:6::1.2.3.4", no},
      {"::1.2.3", no},
      {"::1.2.3.4.5", no},
      {"::01.2.3.4", no},
      {"::256.1.1.1", no},
      {"::1.2.3.4:5", no},
      {"::a.2.3.4", no},
      {"1.2.3.4::", no},
      {"010.0.0.1", no},
      {"1.2.3.04", no},
      {"1.2.3", no},
      {"1.2.3.4.", no},
      {".1.2.3.4", no},
      {"256.0.0.0", no},
      {"1.2.3.-4", no},
      {"1.2.3.1000", no},
      {"1..2.3", no},
      {"１.2.3.4", no},
      {std::string_view("1.2.3.4\0", 8), no},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(escaped(c.text));
    EXPECT_EQ(pelkora::ParseAddress(c.text), c.want);
    EXPECT_EQ(ipquery::oracle::platformParse(c.text), c.want);  // the C library agrees
  }
}

// Address-shaped strings, mostly near misses: group counts around eight,
// groups of zero to five digits, "::" anywhere, dotted tails with odd fields,
// and a stray character now and then. The parser must read each exactly as
// inet_pton does.
TEST(ParseAddressTest, AgreesWithInetPton) {
  // The constant seed makes a failing string come back when the same binary runs again.
  std::mt19937_64 rng(20240601);
  // Gives a number from 0 to n - 1, so n must not be zero.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  static constexpr std::string_view kHex = "0123456789abcdefABCDEF";
  static constexpr std::string_view kStray = ":.0aF% g[]/";
  for (int round = 0; round < 50000; ++round) {
    std::string s;
    const std::size_t groups = pick(10);
    // Ranges past the largest group count, so some strings get no "::" at all: with 4 groups and a
    // value of 11 neither place that adds it is reached.
    const std::size_t doubleAt = pick(12);
    for (std::size_t g = 0; g < groups; ++g) {
      if (g > 0) s += ':';
      // Together with the separator this makes "::" in front of group g. For the first group there
      // is no separator, so the string starts with a single colon, which is a near miss.
      if (g == doubleAt) s += ':';
      // One group in eight gets five digits, one more than a group may have; the others get one to
      // four.
      const std::size_t digits = pick(8) == 0 ? 5 : 1 + pick(4);
      for (std::size_t k = 0; k < digits; ++k) s += kHex[pick(kHex.size())];
    }
    // Covers "::" at the end, and "::" alone when there are no groups.
    if (doubleAt == groups) s += "::";
    if (pick(3) == 0) {
      if (!s.empty() && s.back() != ':') s += ':';
      // Three to five fields, of which only four can be right.
      const std::size_t fields = 3 + pick(3);
      for (std::size_t f = 0; f < fields; ++f) {
        if (f > 0) s += '.';
        s += std::to_string(pick(5) == 0 ? pick(1000) : pick(256));
        // Puts a zero before the last character: a final field of 7 becomes 07, with a leading
        // zero, and 12 becomes 102.
        if (pick(20) == 0) s.insert(s.size() - 1, "0");
      }
    }
    // The position may equal the length, so the stray character can also land at the very end.
    if (pick(6) == 0) s.insert(pick(s.size() + 1), 1, kStray[pick(kStray.size())]);
    // The size check comes first, so the string is not erased down to nothing.
    if (pick(4) == 0 && s.size() > 1) s.erase(pick(s.size()), 1);
    ASSERT_EQ(pelkora::ParseAddress(s), ipquery::oracle::platformParse(s)) << s;
  }
}

TEST(BytesCompareTest, OrdersBytesAsUnsigned) {
  using pelkora::CompareBytes;
  const Address16 a = bytes("fe800000000000000000000000000001");
  Address16 b = a;
  EXPECT_EQ(CompareBytes(a, b), 0);
  b[15] = 2;
  EXPECT_EQ(CompareBytes(a, b), -1);
  EXPECT_EQ(CompareBytes(b, a), 1);
  // Here a has 0x80 and b has 0x7f. Unsigned, 128 is above 127 and a is greater; read as signed,
  // 0x80 would be -128 and the order would turn round. Byte 15 still favours b, so the result also
  // shows that the earlier byte wins.
  b[1] = 0x7f;  // an earlier difference decides over a later one
  EXPECT_EQ(CompareBytes(a, b), 1);
  EXPECT_EQ(CompareBytes(b, a), -1);
  // Operands of unequal length: a shorter first operand compares over its
  // own length; a longer one is never read against bytes b lacks.
  const std::vector<std::uint8_t> head(a.begin(), a.begin() + 4);
  // The order of the operands matters: head against a is 0 because its four bytes agree, while a
  // against head is 1.
  EXPECT_EQ(CompareBytes(head, a), 0);
  EXPECT_EQ(CompareBytes(a, head), 1);
  EXPECT_EQ(CompareBytes(std::span<const std::uint8_t>(), head), 0);
}

// Both forms of the block classes against a byte-by-byte reading, over every
// byte value in every lane and over random blocks.
TEST(ByteClassesTest, BothFormsAgreeWithEachByte) {
  using namespace ipquery::internal;
  const auto check = [](const std::array<unsigned char, kBlock>& block) {
    IPv4Classes want4;
    IPv6Classes want6;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const unsigned char b = block[i];
      const bool digit = b >= '0' && b <= '9';
      const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
      const bool hex = digit || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
      // Byte i of the block owns bit i of each mask. The one is 64 bits wide before the shift, as
      // an int could not reach the upper lanes.
      const std::uint64_t bit = std::uint64_t{1} << i;
      want4.digit |= digit ? bit : 0;
      want4.dot |= b == '.' ? bit : 0;
      // The whole "or" chain is the condition of the ternary, so the bit is set when none of the
      // parts hold. Bytes from 0x80 up therefore count as non-word, which is what lets an address
      // stand directly beside Chinese text.
      want4.nonWord |= digit || letter || b == '_' ? 0 : bit;
      want6.colon |= b == ':' ? bit : 0;
      want6.hexOrColon |= hex || b == ':' ? bit : 0;
    }
    std::vector<std::pair<IPv4Classes, IPv6Classes>> forms = {
        {classifyIPv4Portable(block.data()), classifyIPv6Portable(block.data())},
        {classifyIPv4(block.data()), classifyIPv6(block.data())}};
#if defined(__SSE2__)
    // Called by name where the build has SSE2, so this form is checked whichever one classifyIPv4
    // and classifyIPv6 use.
    forms.push_back({classifyIPv4Sse2(block.data()), classifyIPv6Sse2(block.data())});
#endif
    for (const auto& [got4, got6] : forms) {
      // A failed ASSERT only leaves the lambda. The callers wrap it in ASSERT_NO_FATAL_FAILURE to
      // end the test as well.
      ASSERT_EQ(got4.digit, want4.digit);
      ASSERT_EQ(got4.dot, want4.dot);
      ASSERT_EQ(got4.nonWord, want4.nonWord);
      ASSERT_EQ(got6.colon, want6.colon);
      ASSERT_EQ(got6.hexOrColon, want6.hexOrColon);
    }
  };
  std::array<unsigned char, kBlock> block{};
  for (int value = 0; value < 256; ++value) {
    for (std::size_t lane = 0; lane < kBlock; ++lane) {
      // A space is no digit, dot, colon, letter or underscore, so the lane under test is the only
      // one whose classes vary.
      block.fill(' ');
      block[lane] = static_cast<unsigned char>(value);
      ASSERT_NO_FATAL_FAILURE(check(block)) << "byte " << value << " in lane " << lane;
    }
  }
  std::mt19937_64 rng(7);
  for (int round = 0; round < 5000; ++round) {
    // The cast keeps the low eight bits of each random number.
    for (auto& b : block) b = static_cast<unsigned char>(rng());
    ASSERT_NO_FATAL_FAILURE(check(block));
  }
}

}  // namespace
