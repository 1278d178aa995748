// SPDX-License-Identifier: Apache-2.0
// Address search, and the private-range tests on text.
//
// Both searches are byte scanners rather than a regular-expression engine.
// Every character that the two patterns can match (digits, dots, hex letters,
// colons) is ASCII, and every byte of a multi-byte or broken UTF-8 sequence
// is >= 0x80, so looking at bytes gives exactly the character-level matches.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "address/address.h"
#include "ipquery/byte_classes.h"
#include "ipquery/ipquery.h"

namespace ipquery {

namespace {

using pelkora::IsAsciiDigit;
using internal::kBlock;

// --- The IPv4 search --------------------------------------------------------
//
// The pattern has no loop, so its automaton is a chain of states, each
// reached from the one before by one byte. Over a block of 64 bytes, the set
// of positions where the automaton is in a state is therefore one 64-bit
// mask, computed from the previous state's mask shifted by one position:
// about fifty word operations per block, whatever the text holds. The
// masks' top bits carry into the next block.

// The automaton of \b(?:\d{1,3}\.){3}\d{1,3}\b, one mask per state.
class IPv4Automaton {
 public:
  // Feeds one block; returns a mask of the positions just after a match
  // (bit i: a match ends with byte i-1, counted from this block's start, and
  // byte i, a non-word byte, is the boundary after it).
  std::uint64_t feed(const internal::IPv4Classes& c) {
    std::uint64_t field = 0;
    for (int f = 0; f < 4; ++f) {
      // The first digit of field f: after a non-word byte (\b\d) or a dot.
      const std::uint64_t d1 =
          f == 0 ? c.digit & shift(c.nonWord, nonWord_) : c.digit & shift(dot_[f - 1], dotCarry_[f - 1]);
      const std::uint64_t d2 = c.digit & shift(d1, digitCarry_[f][0]);
      const std::uint64_t d3 = c.digit & shift(d2, digitCarry_[f][1]);
      digitCarry_[f][0] = d1 >> 63;
      digitCarry_[f][1] = d2 >> 63;
      field = d1 | d2 | d3;  // inside field f, one to three digits read
      if (f < 3) {
        dot_[f] = c.dot & shift(field, fieldCarry_[f]);
        fieldCarry_[f] = field >> 63;
      }
    }
    for (int f = 0; f < 3; ++f) dotCarry_[f] = dot_[f] >> 63;
    const std::uint64_t ends = c.nonWord & shift(field, lastFieldCarry_);
    lastFieldCarry_ = field >> 63;
    nonWord_ = c.nonWord >> 63;
    return ends;
  }

 private:
  static std::uint64_t shift(std::uint64_t m, std::uint64_t carry) { return (m << 1) | carry; }

  std::uint64_t nonWord_ = 1;  // the start of the text counts as non-word
  std::uint64_t digitCarry_[4][2] = {};
  std::uint64_t fieldCarry_[3] = {};
  std::uint64_t dot_[3] = {};
  std::uint64_t dotCarry_[3] = {};
  std::uint64_t lastFieldCarry_ = 0;
};

// The match that ends just before `end`: four whole digit runs joined by
// dots, read backwards.
std::string_view matchEndingAt(std::string_view text, std::size_t end) {
  std::size_t s = end;
  for (int f = 0; f < 4; ++f) {
    if (f > 0) --s;  // the dot
    while (s > 0 && IsAsciiDigit(text[s - 1])) --s;
  }
  return text.substr(s, end - s);
}

// --- The IPv6 search --------------------------------------------------------

// [0-9A-Fa-f:], the class of an IPv6 candidate run.
constexpr std::array<bool, 256> kHexOrColon = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<std::size_t>(c)] = c == ':' || pelkora::HexDigitValue(static_cast<char>(c)) >= 0;
  }
  return t;
}();

// The bits below bit n, for n from 0 to 64.
constexpr std::uint64_t lowBits(std::size_t n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// Whether a run can be an address, from the masks of its bytes and of its
// colons: at most one "::" and no ":::"; seven colons between eight groups
// without "::", at most eight with it; no group of five digits.
bool mayParse(std::uint64_t run, std::uint64_t colons) {
  const std::uint64_t pairs = colons & (colons >> 1);
  if ((pairs & (pairs - 1)) != 0) return false;  // two pairs or more
  const int n = std::popcount(colons);
  if (pairs == 0 ? n != 7 : n > 8) return false;
  const std::uint64_t digits = run & ~colons;
  return (digits & (digits >> 1) & (digits >> 2) & (digits >> 3) & (digits >> 4)) == 0;
}

}  // namespace

const IPv4Matcher IPv4Pattern{};

// Matches are found in the order of their ends; as each end fixes its start
// and starts grow with ends, the first end found is the leftmost match.
std::string_view IPv4Matcher::FindString(std::string_view text) const {
  IPv4Automaton automaton;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t pos = 0;
  for (; pos + kBlock <= text.size(); pos += kBlock) {
    if (const std::uint64_t ends = automaton.feed(internal::classifyIPv4(bytes + pos)); ends != 0) {
      return matchEndingAt(text, pos + static_cast<std::size_t>(std::countr_zero(ends)));
    }
  }
  // The rest, padded with NUL bytes: non-word, so a match that ends the text
  // is seen at the first padding byte.
  unsigned char last[kBlock] = {};
  if (pos < text.size()) std::memcpy(last, bytes + pos, text.size() - pos);
  if (const std::uint64_t ends = automaton.feed(internal::classifyIPv4(last)); ends != 0) {
    return matchEndingAt(text, pos + static_cast<std::size_t>(std::countr_zero(ends)));
  }
  return {};
}

// The candidates are the maximal runs of [0-9A-Fa-f:] in text order. A run
// without a colon never parses, so only the runs around colons are looked
// at, found from the blocks' masks; a run whose colons rule out every text
// form is not parsed.
std::string_view ExtractIPv6(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto inRun = [&](std::size_t i) { return kHexOrColon[bytes[i]]; };
  std::size_t from = 0;  // every run that starts before `from` has been tried
  unsigned char last[kBlock];
  for (std::size_t pos = 0; pos < text.size(); pos += kBlock) {
    if (from >= pos + kBlock) continue;  // inside a long run
    const unsigned char* block = bytes + pos;
    if (text.size() - pos < kBlock) {
      std::memset(last, 0, kBlock);  // NUL padding is outside the class
      std::memcpy(last, block, text.size() - pos);
      block = last;
    }
    const internal::IPv6Classes c = internal::classifyIPv6(block);
    std::uint64_t colons = c.colon & ~lowBits(from > pos ? from - pos : 0);
    while (colons != 0) {
      const auto colon = static_cast<std::size_t>(std::countr_zero(colons));
      const std::uint64_t outsideBelow = ~c.hexOrColon & lowBits(colon);
      std::size_t begin = pos + static_cast<std::size_t>(64 - std::countl_zero(outsideBelow));
      if (outsideBelow == 0) {
        while (begin > from && inRun(begin - 1)) --begin;
      }
      const std::uint64_t outsideAbove = ~c.hexOrColon & ~lowBits(colon);
      std::size_t end = pos + static_cast<std::size_t>(std::countr_zero(outsideAbove));
      if (outsideAbove == 0) {
        while (end < text.size() && inRun(end)) ++end;
      }
      const std::string_view run = text.substr(begin, end - begin);
      const bool inBlock = begin >= pos && end <= pos + kBlock;
      const std::uint64_t runBits = inBlock ? ~lowBits(begin - pos) & lowBits(end - pos) : 0;
      if (!inBlock || mayParse(runBits, c.colon & runBits)) {
        if (const auto a = pelkora::ParseIPv6(run); a && !pelkora::IsIPv4Mapped(*a)) return run;
      }
      from = end;
      if (end >= pos + kBlock) break;
      colons &= ~lowBits(end - pos);
    }
  }
  return {};
}

// The ranges are the address part's; these take text, as the app has it.
bool IsPrivateIP(std::string_view text) {
  const auto a = pelkora::ParseAddress(text);
  return a && pelkora::IsPrivateIPv4(*a);
}

bool IsPrivateIPv6(std::string_view text) {
  const auto a = pelkora::ParseAddress(text);
  return a && pelkora::IsPrivateIPv6(*a);
}

}  // namespace ipquery
