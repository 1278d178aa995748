// Address search and private ranges.
//
// Both searches are byte scanners rather than a regular-expression engine.
// Every character that the two patterns can match (digits, dots, hex letters,
// colons) is ASCII, and every byte of a multi-byte or broken UTF-8 sequence
// is >= 0x80, so looking at bytes gives exactly the character-level matches.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ipquery/address.h"
#include "ipquery/ipquery.h"

namespace ipquery {

namespace {

using internal::Address16;
using internal::bytesCompare;
using internal::isAsciiDigit;

// [A-Za-z0-9_]. Every other byte, including all of 0x80-0xff, is non-word.
constexpr bool isWordByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// [0-9A-Fa-f:], the class of an IPv6 candidate run.
constexpr std::array<bool, 256> kHexOrColon = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<std::size_t>(c)] = c == ':' || internal::hexDigitValue(static_cast<char>(c)) >= 0;
  }
  return t;
}();

// The number of ASCII digits at text[pos...], counting at most `limit`.
std::size_t digitsAt(std::string_view text, std::size_t pos, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && pos + n < text.size() && isAsciiDigit(text[pos + n])) ++n;
  return n;
}

// The match of \b(?:\d{1,3}\.){3}\d{1,3}\b whose first dot is at `dot`, if
// any; its length, or 0. A match's start is fixed by its first dot: the run of
// one to three digits just before it, with a non-word byte (or the start of
// the text) before that run. The rest admits one reading only: each of the
// next two fields is a whole digit run of one to three followed by a dot, and
// the last is a run of one to three followed by a non-word byte or the end.
std::size_t matchAtFirstDot(std::string_view text, std::size_t dot, std::size_t* start) {
  std::size_t s = dot;
  while (s > 0 && dot - s < 3 && isAsciiDigit(text[s - 1])) --s;
  if (s == dot) return 0;
  if (s > 0 && isWordByte(static_cast<unsigned char>(text[s - 1]))) return 0;  // also a 4th digit
  std::size_t pos = dot + 1;
  for (int field = 0; field < 2; ++field) {
    const std::size_t n = digitsAt(text, pos, 3);
    if (n == 0 || pos + n >= text.size() || text[pos + n] != '.') return 0;
    pos += n + 1;
  }
  const std::size_t n = digitsAt(text, pos, 3);
  if (n == 0) return 0;
  pos += n;
  if (pos < text.size() && isWordByte(static_cast<unsigned char>(text[pos]))) return 0;
  *start = s;
  return pos - s;
}

// The private ranges as address texts, both bounds inclusive, tested in this
// order; their 16-byte forms are made at compile time.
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
    if (!internal::parseAddress(t.lower) || !internal::parseAddress(t.upper)) return false;
  }
  return true;
}
static_assert(allBoundsParse(kIPv4PrivateText) && allBoundsParse(kIPv6PrivateText));

template <std::size_t N>
constexpr std::array<Range, N> toRanges(const std::array<RangeText, N>& texts) {
  std::array<Range, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = {internal::parseAddress(texts[i].lower).value_or(Address16{}),
              internal::parseAddress(texts[i].upper).value_or(Address16{})};
  }
  return out;
}

constexpr auto kIPv4Private = toRanges(kIPv4PrivateText);
constexpr auto kIPv6Private = toRanges(kIPv6PrivateText);

template <std::size_t N>
bool inAnyRange(const Address16& a, const std::array<Range, N>& ranges) {
  for (const Range& r : ranges) {
    if (bytesCompare(a, r.lower) < 0) continue;
    if (bytesCompare(a, r.upper) > 0) continue;
    return true;
  }
  return false;
}

}  // namespace

const IPv4Matcher IPv4Pattern{};

// Candidate starts increase with the position of their first dot, so the
// first dot that yields a match yields the leftmost match. Each dot costs a
// bounded look around it, which keeps the scan linear on text dense with dots.
std::string_view IPv4Matcher::FindString(std::string_view text) const {
  std::size_t from = 0;
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, '.', text.size() - from);
    if (hit == nullptr) break;
    const auto dot = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    std::size_t start = 0;
    if (const std::size_t len = matchAtFirstDot(text, dot, &start); len != 0) {
      return text.substr(start, len);
    }
    from = dot + 1;
  }
  return {};
}

// The candidates are the maximal runs of [0-9A-Fa-f:] in text order. A run
// without a colon never parses, so only runs around a colon are looked at;
// each byte is visited a bounded number of times.
std::string_view ExtractIPv6(std::string_view text) {
  const auto inRun = [&](std::size_t i) { return kHexOrColon[static_cast<unsigned char>(text[i])]; };
  std::size_t from = 0;  // every run that starts before `from` has been tried
  while (from < text.size()) {
    const void* hit = std::memchr(text.data() + from, ':', text.size() - from);
    if (hit == nullptr) break;
    const auto colon = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    std::size_t begin = colon;
    while (begin > from && inRun(begin - 1)) --begin;
    std::size_t end = colon + 1;
    while (end < text.size() && inRun(end)) ++end;
    const std::string_view run = text.substr(begin, end - begin);
    if (run.size() <= internal::kMaxAddressText) {
      if (const auto a = internal::parseIPv6(run); a && !internal::isIPv4Mapped(*a)) return run;
    }
    from = end;
  }
  return {};
}

bool IsPrivateIP(std::string_view text) {
  const auto a = internal::parseAddress(text);
  return a && inAnyRange(*a, kIPv4Private);
}

bool IsPrivateIPv6(std::string_view text) {
  const auto a = internal::parseAddress(text);
  return a && !internal::isIPv4Mapped(*a) && inAnyRange(*a, kIPv6Private);
}

}  // namespace ipquery
