// SPDX-License-Identifier: Apache-2.0
#include "tests/ipquery/search_oracle.h"

#include <arpa/inet.h>
#include <re2/re2.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "address/address.h"
#include "ipquery/ipquery.h"

namespace ipquery::oracle {

namespace {

// Serves as the yardstick for ipquery's searches, parser and private tests by getting the same
// answers through RE2 and inet_pton. compareWithReference drives it: it runs both searches, then
// parses and classifies what they found, and returns text for the first difference or an empty
// string. Search results are views into the caller's text, so they can be compared by position and
// must not outlive it. Parsed addresses share one 16-byte form, with dotted IPv4 stored as
// IPv4-mapped, which is how the private tests tell the families apart.
RE2::Options options() {
  RE2::Options o;  // UTF-8, Perl classes (ASCII \d and \b), leftmost-first
  o.set_log_errors(false);
  o.set_max_mem(int64_t{64} << 20);  // room for the DFA on long texts
  return o;
}

const RE2& ipv4Expression() {
  // Compiled once, on the first call, and shared from then on; initialization of a function-local
  // static is thread-safe.
  static const RE2 re(re2::StringPiece(kIPv4Expression.data(), kIPv4Expression.size()), options());
  return re;
}

const RE2& ipv6Expression() {
  static const RE2 re(re2::StringPiece(kIPv6Expression.data(), kIPv6Expression.size()), options());
  return re;
}

// Turns an RE2 match back into a view of `text` by pointer distance, so `piece` must point into
// that same buffer.
std::string_view viewOf(std::string_view text, const re2::StringPiece& piece) {
  return text.substr(static_cast<std::size_t>(piece.data() - text.data()), piece.size());
}

// True for ten zero bytes followed by ff ff. Dotted IPv4 from platformParse has this form, and so
// does ::ffff:102:304 written in hex.
bool isMapped(const std::array<std::uint8_t, 16>& a) {
  static constexpr std::array<std::uint8_t, 12> prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.data(), prefix.data(), prefix.size()) == 0;
}

// The parts one after another. (Chains of operator+ on strings trip a false
// -Wrestrict in GCC 12 at -O3.)
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const std::string_view p : parts) s += p;
  return s;
}

std::string describe(std::string_view text, std::string_view got) {
  if (got.empty()) return "(none)";
  // The temporary strings live until the full expression ends, so the views in the list stay valid
  // while cat copies them.
  return cat({"'", escaped(got), "' at ", std::to_string(got.data() - text.data())});
}

bool sameFind(std::string_view text, std::string_view a, std::string_view b) {
  // Two misses agree wherever their empty views point; a miss against a hit does not.
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  // Compares addresses, not characters: the same digits found at another place in `text` count as
  // a difference.
  return a.data() == b.data() && a.size() == b.size() && a.data() >= text.data() &&
         a.data() + a.size() <= text.data() + text.size();
}

}  // namespace

std::string_view re2FindIPv4(std::string_view text) {
  re2::StringPiece match;
  if (!ipv4Expression().Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &match, 1)) {
    return {};
  }
  return viewOf(text, match);
}

std::string_view re2ExtractIPv6(std::string_view text) {
  const RE2& re = ipv6Expression();
  const re2::StringPiece whole(text.data(), text.size());
  // The whole match plus the four groups of the expression.
  std::array<re2::StringPiece, 5> groups;
  std::size_t pos = 0;
  while (pos < text.size() &&
         re.Match(whole, pos, text.size(), RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
    const std::string_view candidate = viewOf(text, groups[0]);
    if (candidate.empty()) return {};  // cannot happen: every match is non-empty
    if (const auto a = platformParse(candidate); a && !isMapped(*a)) return candidate;
    // Resumes after the rejected candidate. In "12:30 ::1", "12:30" does not parse, the search
    // goes on from offset 5, and "::1" is returned.
    pos = static_cast<std::size_t>(candidate.data() - text.data()) + candidate.size();
  }
  return {};
}

std::optional<std::array<std::uint8_t, 16>> platformParse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  std::array<std::uint8_t, 16> out{};
  if (text.find(':') != std::string_view::npos) {
    if (inet_pton(AF_INET6, s.c_str(), out.data()) != 1) return std::nullopt;
    return out;
  }
  out[10] = out[11] = 0xff;
  // The four IPv4 bytes go to positions 12 to 15, where referenceIsPrivateIP reads them.
  if (inet_pton(AF_INET, s.c_str(), out.data() + 12) != 1) return std::nullopt;
  return out;
}

bool referenceIsPrivateIP(std::string_view text) {
  const auto a = platformParse(text);
  if (!a || !isMapped(*a)) return false;
  const std::uint8_t b0 = (*a)[12];
  const std::uint8_t b1 = (*a)[13];
  // The mask keeps the top four bits of the second byte: 172.16 to 172.31 match, while 172.32
  // gives 32 and does not.
  return b0 == 10 || (b0 == 172 && (b1 & 0xf0) == 16) || (b0 == 192 && b1 == 168) || b0 == 127;
}

bool referenceIsPrivateIPv6(std::string_view text) {
  const auto a = platformParse(text);
  if (!a || isMapped(*a)) return false;
  // fc00::/7 covers first bytes fc and fd. fe80::/10 fixes the top two bits of the second byte, so
  // fe80 to febf match and fec0 does not.
  return ((*a)[0] & 0xfe) == 0xfc || ((*a)[0] == 0xfe && ((*a)[1] & 0xc0) == 0x80);
}

std::string compareWithReference(std::string_view text) {
  const std::string_view v4 = IPv4Pattern.FindString(text);
  const std::string_view v4Ref = re2FindIPv4(text);
  if (!sameFind(text, v4, v4Ref)) {
    return cat({"IPv4 search: got ", describe(text, v4), ", RE2 ", describe(text, v4Ref)});
  }
  const std::string_view v6 = ExtractIPv6(text);
  const std::string_view v6Ref = re2ExtractIPv6(text);
  if (!sameFind(text, v6, v6Ref)) {
    return cat({"IPv6 search: got ", describe(text, v6), ", reference ", describe(text, v6Ref)});
  }
  // A search that found nothing adds the empty string here, so empty input is checked too.
  for (const std::string_view s : {v4, v6, text}) {
    // Longer strings skip only the parse and private checks; the searches above have already run
    // on the full text.
    if (s.size() > 64) continue;
    if (pelkora::ParseAddress(s) != platformParse(s))
      return cat({"parse of '", escaped(s), "' differs from inet_pton"});
    if (IsPrivateIP(s) != referenceIsPrivateIP(s)) return cat({"IsPrivateIP('", escaped(s), "') differs"});
    if (IsPrivateIPv6(s) != referenceIsPrivateIPv6(s)) return cat({"IsPrivateIPv6('", escaped(s), "') differs"});
  }
  return {};
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The backslash is escaped as well, as \x5c, so a literal "\x41" in the input cannot be
    // mistaken for an escaped byte.
    if (u >= 0x20 && u < 0x7f && u != '\\') {
      out += c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    }
  }
  return out;
}

}  // namespace ipquery::oracle
