// SPDX-License-Identifier: Apache-2.0
// Internal to ipquery: the strict address parser and the byte order behind
// the private-range tests. Everything here is constexpr, so that the range
// bounds are parsed (and checked) at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ipquery::internal {

// An address in network order. IPv4 a.b.c.d is held IPv4-mapped:
// ::ffff:a.b.c.d (ten zero bytes, 0xff, 0xff, a, b, c, d).
using Address16 = std::array<std::uint8_t, 16>;

// The longest text that can parse: six full groups and a dotted tail,
// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255".
inline constexpr std::size_t kMaxAddressText = 45;

constexpr bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The value of an ASCII hexadecimal digit in either case, or -1.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted decimal, exactly four fields of one to three ASCII digits, each
// 0..255 without a leading zero ("0" is a field, "010" is not). Nothing
// before or after.
constexpr std::optional<std::array<std::uint8_t, 4>> parseIPv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t i = 0;
  for (std::size_t field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t begin = i;
    unsigned value = 0;
    while (i < s.size() && isAsciiDigit(s[i]) && i - begin < 3) {
      value = value * 10 + static_cast<unsigned>(s[i] - '0');
      ++i;
    }
    const std::size_t len = i - begin;
    if (len == 0 || value > 255 || (len > 1 && s[begin] == '0')) return std::nullopt;
    out[field] = static_cast<std::uint8_t>(value);
  }
  if (i != s.size()) return std::nullopt;  // a fourth digit, or anything else
  return out;
}

// The text forms of RFC 4291, section 2.2: eight groups of one to four hex
// digits, at most one "::" standing for one or more zero groups, and an
// optional dotted IPv4 tail in place of the last two groups. No zone,
// brackets, prefix length or surrounding space.
constexpr std::optional<Address16> parseIPv6(std::string_view s) {
  if (s.size() < 2 || s.size() > kMaxAddressText) return std::nullopt;
  std::array<std::uint16_t, 8> groups{};
  std::size_t count = 0;  // groups written
  bool hasGap = false;    // seen "::"
  std::size_t gap = 0;    // the index of the group where "::" sits
  std::size_t i = 0;
  if (s[0] == ':') {
    if (s[1] != ':') return std::nullopt;
    hasGap = true;
    i = 2;
  }
  while (i < s.size()) {
    std::size_t j = i;
    unsigned value = 0;
    while (j < s.size() && hexDigitValue(s[j]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hexDigitValue(s[j]));
      if (j - i == 4) return std::nullopt;  // a fifth digit
      ++j;
    }
    if (j < s.size() && s[j] == '.') {
      // The dotted tail runs to the end and fills two groups.
      const auto v4 = parseIPv4(s.substr(i));
      if (!v4 || count + 2 > 8) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
      i = s.size();
      break;
    }
    if (j == i || count == 8) return std::nullopt;
    groups[count++] = static_cast<std::uint16_t>(value);
    i = j;
    if (i == s.size()) break;
    if (s[i] != ':') return std::nullopt;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (hasGap) return std::nullopt;  // a second "::"
      hasGap = true;
      gap = count;
      ++i;
    } else if (i == s.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (hasGap) {
    if (count == 8) return std::nullopt;  // "::" must stand for a group
    // Move the groups after "::" to the end; the gap between stays zero.
    const std::size_t tail = count - gap;
    for (std::size_t k = 0; k < tail; ++k) {
      groups[7 - k] = groups[count - 1 - k];
      groups[count - 1 - k] = 0;
    }
  } else if (count != 8) {
    return std::nullopt;
  }
  Address16 out{};
  for (std::size_t k = 0; k < 8; ++k) {
    out[2 * k] = static_cast<std::uint8_t>(groups[k] >> 8);
    out[2 * k + 1] = static_cast<std::uint8_t>(groups[k] & 0xff);
  }
  return out;
}

// Any address text: dotted IPv4 (held IPv4-mapped) or IPv6.
constexpr std::optional<Address16> parseAddress(std::string_view s) {
  if (s.find(':') == std::string_view::npos) {
    const auto v4 = parseIPv4(s);
    if (!v4) return std::nullopt;
    return Address16{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]};
  }
  return parseIPv6(s);
}

// ::ffff:0:0/96.
constexpr bool isIPv4Mapped(const Address16& a) {
  for (std::size_t k = 0; k < 10; ++k) {
    if (a[k] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

// -1, 0 or 1: a against b, byte by byte as unsigned values, over the length
// of a. A shorter a equal to the start of b compares as 0. When b is the
// shorter one and equal to the start of a, a is greater (1); b is never read
// past its end.
constexpr int bytesCompare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return a.size() > b.size() ? 1 : 0;
}

}  // namespace ipquery::internal
