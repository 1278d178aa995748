// SPDX-License-Identifier: Apache-2.0
#include "address/address.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <cstring>

namespace pelkora {
namespace {

// The private ranges as address texts, both bounds inclusive; their 16-byte
// forms are made at compile time.
struct RangeText {
  std::string_view lower;
  std::string_view upper;
};

constexpr std::array<RangeText, 4> kIPv4PrivateText = {{
    {"10.0.0.0", "10.255.255.255"},
    {"172.16.0.0", "172.31.255.255"},
    {"192.168.0.0", "192.168.255.255"},
    {"127.0.0.0", "127.255.255.255"},
}};

// The upper bounds follow from the prefix lengths: a /7 on fc leaves one free bit in the first
// byte, so it ends at fd; a /10 on fe80 leaves six in the second, so 0x80 runs to 0xbf.
constexpr std::array<RangeText, 2> kIPv6PrivateText = {{
    {"fc00::", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    {"fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
}};

struct Range {
  Address16 lower;
  Address16 upper;
};

template <std::size_t N>
constexpr bool allBoundsParse(const std::array<RangeText, N>& texts) {
  for (const RangeText& t : texts) {
    if (!ParseAddress(t.lower) || !ParseAddress(t.upper)) return false;
  }
  return true;
}
// toRanges turns a text that does not parse into the all-zero address, which would silently change
// a range; this stops the build instead.
static_assert(allBoundsParse(kIPv4PrivateText) && allBoundsParse(kIPv6PrivateText));

template <std::size_t N>
constexpr std::array<Range, N> toRanges(const std::array<RangeText, N>& texts) {
  std::array<Range, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = {ParseAddress(texts[i].lower).value_or(Address16{}), ParseAddress(texts[i].upper).value_or(Address16{})};
  }
  return out;
}

constexpr auto kIPv4Private = toRanges(kIPv4PrivateText);
constexpr auto kIPv6Private = toRanges(kIPv6PrivateText);

// Addresses are in network order, so comparing bytes from the front orders them as numbers would,
// and an address equal to either bound counts as inside.
template <std::size_t N>
bool inAnyRange(const Address16& a, const std::array<Range, N>& ranges) {
  for (const Range& r : ranges) {
    if (CompareBytes(a, r.lower) < 0) continue;
    if (CompareBytes(a, r.upper) > 0) continue;
    return true;
  }
  return false;
}

}  // namespace

std::string AddressText(const Address16& address) {
  // Zeroed, so that a failed inet_ntop leaves an empty string to return.
  char buf[INET6_ADDRSTRLEN] = {};
  if (IsIPv4Mapped(address)) {
    inet_ntop(AF_INET, address.data() + 12, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, address.data(), buf, sizeof buf);
  }
  return buf;
}

bool IsLoopback(const Address16& a) {
  // Must come before the loop, which would reject a mapped address at its 0xff bytes.
  if (IsIPv4Mapped(a)) return a[12] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (a[i] != 0) return false;
  }
  return a[15] == 1;
}

std::optional<Address16> FromSockaddr(const sockaddr* sa) {
  if (sa == nullptr) return std::nullopt;
  Address16 a{};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    a[10] = 0xff;
    a[11] = 0xff;
    // sin_addr is already in network order, as Address16 is, so the bytes are copied without
    // swapping.
    std::memcpy(a.data() + 12, &in->sin_addr, 4);
    return a;
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    std::memcpy(a.data(), &in6->sin6_addr, 16);
    return a;
  }
  return std::nullopt;
}

socklen_t ToSockaddr(const Address16& address, std::uint16_t port, sockaddr_storage& out) {
  // Clears the fields not set below as well, such as the IPv6 flow label and scope id, and the
  // rest of the storage.
  std::memset(&out, 0, sizeof out);
  if (IsIPv4Mapped(address)) {
    auto* in = reinterpret_cast<sockaddr_in*>(&out);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, address.data() + 12, 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  std::memcpy(&in6->sin6_addr, address.data(), 16);
  return sizeof(sockaddr_in6);
}

// Needs no IsIPv4Mapped test: both bounds of each range share the mapped twelve-byte start, so an
// address between them has it too.
bool IsPrivateIPv4(const Address16& address) { return inAnyRange(address, kIPv4Private); }

bool IsPrivateIPv6(const Address16& address) { return !IsIPv4Mapped(address) && inAnyRange(address, kIPv6Private); }

std::string ClientKey(const Address16& address, unsigned v4Prefix, unsigned v6Prefix) {
  const bool v4 = IsIPv4Mapped(address);
  // The prefix is capped before 96 is added, so a huge v4Prefix cannot wrap around. A v4Prefix of
  // 24 gives 96 + 24 = 120, which clears only the last byte.
  const Cidr range = RangeOf(address, v4 ? 96 + std::min(v4Prefix, 32u) : std::min(v6Prefix, 128u));
  std::string key(reinterpret_cast<const char*>(range.base.data()), range.base.size());
  // The length, at most 128, fits in one byte and keeps ranges with the same base but different
  // prefixes apart. The key is 17 bytes and may contain zeros, so it must not be handled as a C
  // string.
  key.push_back(static_cast<char>(range.prefix));
  return key;
}

// The returned views point into `text`, which must outlive them.
std::optional<HostPort> SplitHostPort(std::string_view text) {
  HostPort out;
  std::string_view rest;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = text.substr(1, close - 1);
    out.bracketed = true;
    rest = text.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
  } else {
    const std::size_t colon = text.find(':');
    out.host = text.substr(0, colon);
    if (colon != std::string_view::npos) rest = text.substr(colon);
  }
  // `rest` is empty or starts with the colon here. "host:" therefore gives a port that is present
  // but empty, while "host" gives none.
  if (!rest.empty()) out.port = rest.substr(1);
  return out;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  // Five digits at most keep the value within 99999, so the sum below cannot overflow; refusing a
  // leading zero also refuses port 0.
  if (text.empty() || text.size() > 5 || text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!IsAsciiDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace pelkora
