// SPDX-License-Identifier: Apache-2.0
// IP addresses as both programs hold them. One type for both families, one
// strict parser (the only text forms accepted anywhere: no zones, brackets,
// prefixes, leading zeros or surrounding space), one text form, and the
// tests and ranges the rest of the code asks about an address. The parsers
// and ranges are constexpr, so that tables of ranges are parsed (and
// checked) at compile time.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/ascii.h"

namespace pelkora {

// An address in network order. IPv4 a.b.c.d is held IPv4-mapped:
// ::ffff:a.b.c.d (ten zero bytes, 0xff, 0xff, a, b, c, d).
using Address16 = std::array<std::uint8_t, 16>;

// The longest text that can parse: six full groups and a dotted tail,
// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255".
inline constexpr std::size_t kMaxAddressText = 45;

// Dotted decimal, exactly four fields of one to three ASCII digits, each
// 0..255 without a leading zero ("0" is a field, "010" is not). Nothing
// before or after.
constexpr std::optional<std::array<std::uint8_t, 4>> ParseIPv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  std::size_t i = 0;
  for (std::size_t field = 0; field < 4; ++field) {
    if (field > 0) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t begin = i;
    unsigned value = 0;
    while (i < s.size() && IsAsciiDigit(s[i]) && i - begin < 3) {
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
constexpr std::optional<Address16> ParseIPv6(std::string_view s) {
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
    while (j < s.size() && HexDigitValue(s[j]) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexDigitValue(s[j]));
      if (j - i == 4) return std::nullopt;  // a fifth digit
      ++j;
    }
    if (j < s.size() && s[j] == '.') {
      // The dotted tail runs to the end and fills two groups.
      const auto v4 = ParseIPv4(s.substr(i));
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

// Whether the address is in ::ffff:0:0/96: an IPv4 address, as this type
// holds those.
constexpr bool IsIPv4Mapped(const Address16& a) {
  for (std::size_t k = 0; k < 10; ++k) {
    if (a[k] != 0) return false;
  }
  return a[10] == 0xff && a[11] == 0xff;
}

// The IPv4 address a.b.c.d, held IPv4-mapped.
constexpr Address16 MappedIPv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return Address16{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

// Any address text: dotted IPv4 (held IPv4-mapped) or IPv6. The only
// parser of address text in either program.
constexpr std::optional<Address16> ParseAddress(std::string_view s) {
  if (s.find(':') == std::string_view::npos) {
    const auto v4 = ParseIPv4(s);
    if (!v4) return std::nullopt;
    return MappedIPv4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
  }
  return ParseIPv6(s);
}

// -1, 0 or 1: a against b, byte by byte as unsigned values, over the length
// of a. A shorter a equal to the start of b compares as 0. When b is the
// shorter one and equal to the start of a, a is greater (1); b is never read
// past its end.
constexpr int CompareBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return a.size() > b.size() ? 1 : 0;
}

// The canonical text: dotted decimal for an IPv4-mapped address, the RFC
// 5952 form (lower case, the longest run of zero groups as "::") for IPv6.
// ParseAddress reads it back as the same address.
std::string AddressText(const Address16& address);

// 127.0.0.0/8 or ::1.
bool IsLoopback(const Address16& address);

// The address of a socket address: AF_INET (held IPv4-mapped) or AF_INET6
// (its scope dropped); nothing for any other family or a null pointer.
std::optional<Address16> FromSockaddr(const sockaddr* address);

// `address` and `port` as a socket address: AF_INET for an IPv4-mapped
// address, AF_INET6 otherwise. Returns the length to pass with it.
socklen_t ToSockaddr(const Address16& address, std::uint16_t port, sockaddr_storage& out);

// Whether the address lies in the ranges both programs call private (the
// app's 内网): IPv4 (IPv4-mapped) in 10/8, 172.16/12, 192.168/16 or 127/8;
// IPv6 (not IPv4-mapped) in fc00::/7 or fe80::/10.
bool IsPrivateIPv4(const Address16& address);
bool IsPrivateIPv6(const Address16& address);
inline bool IsPrivate(const Address16& address) { return IsPrivateIPv4(address) || IsPrivateIPv6(address); }

// An address range; an IPv4 range is held as IPv4-mapped, its prefix over
// all 128 bits (an IPv4 /n is 96 + n).
struct Cidr {
  Address16 base{};
  unsigned prefix = 0;

  // Whether `address` has this range's first `prefix` bits.
  constexpr bool Contains(const Address16& address) const {
    for (unsigned bit = 0; bit < prefix && bit < 128; bit += 8) {
      const unsigned left = prefix - bit;
      const auto mask = static_cast<std::uint8_t>(left >= 8 ? 0xff : 0xff << (8 - left));
      if ((address[bit / 8] & mask) != (base[bit / 8] & mask)) return false;
    }
    return true;
  }
};

// The range of `prefix` bits (over all 128; more count as 128) that holds
// `address`: its bits past the prefix cleared.
constexpr Cidr RangeOf(const Address16& address, unsigned prefix) {
  if (prefix > 128) prefix = 128;
  Cidr c{address, prefix};
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned bitsHere = prefix > i * 8 ? prefix - i * 8 : 0;
    const auto mask = static_cast<std::uint8_t>(bitsHere >= 8 ? 0xff : (bitsHere == 0 ? 0 : 0xff << (8 - bitsHere)));
    c.base[i] = static_cast<std::uint8_t>(c.base[i] & mask);
  }
  return c;
}

// "address/length": the address in any form ParseAddress takes, the length
// in decimal without a leading zero, at most 32 after a dotted IPv4 address
// and 128 otherwise. Bits past the length must be zero: a range written
// with host bits ("10.1.2.3/8") is more likely a typo than a wish for
// 10.0.0.0/8, so it is refused rather than guessed at. Nothing for any
// other text.
constexpr std::optional<Cidr> ParseCidr(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view addressText = text.substr(0, slash);
  const std::string_view lengthText = text.substr(slash + 1);
  const auto address = ParseAddress(addressText);
  if (!address) return std::nullopt;
  if (lengthText.empty() || lengthText.size() > 3) return std::nullopt;
  if (lengthText.size() > 1 && lengthText[0] == '0') return std::nullopt;
  unsigned length = 0;
  for (char c : lengthText) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  const bool dotted = addressText.find(':') == std::string_view::npos;
  if (length > (dotted ? 32u : 128u)) return std::nullopt;
  const Cidr out = RangeOf(*address, dotted ? 96 + length : length);
  // Host bits: the address must equal itself masked to the prefix.
  if (out.base != *address) return std::nullopt;
  return out;
}

// The client an address counts as, for caps per client: its /v4Prefix for
// IPv4 (IPv4-mapped included), its /v6Prefix for IPv6, as one host hands
// out addresses from a whole /64. An opaque key, equal for two addresses of
// one client only.
std::string ClientKey(const Address16& address, unsigned v4Prefix = 32, unsigned v6Prefix = 64);

// A host and port as they are written in a URL's authority, a Host header
// or a listen address: "host", "host:port", "[v6]" or "[v6]:port".
struct HostPort {
  std::string_view host;  // without the brackets
  bool bracketed = false;
  std::optional<std::string_view> port;  // after the colon, as written (maybe empty); nullopt without a colon
};

// Splits `text` at the colon after the host: after "]" for a bracketed
// host, else at the first colon. Nothing for a "[" without "]" or anything
// but ":port" after it. Neither part is checked further.
std::optional<HostPort> SplitHostPort(std::string_view text);

// A port as written after a host: 1 to 65535 in plain decimal digits, no
// sign, no leading zero.
std::optional<std::uint16_t> ParsePort(std::string_view text);

}  // namespace pelkora
