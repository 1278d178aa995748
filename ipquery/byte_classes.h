// SPDX-License-Identifier: Apache-2.0
// Internal to ipquery: the byte classes of the two searches for a block of
// 64 bytes at once, as one 64-bit mask per class (bit i: byte i). Every class
// is ASCII, so each byte of a multi-byte or broken UTF-8 sequence (>= 0x80) is
// outside them all, and non-word.
//
// Two forms give the same masks: SSE2 where the target has it, and eight
// bytes at a time in plain integers elsewhere. Both are kept callable so
// that tests can hold one against the other.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ipquery::internal {

inline constexpr std::size_t kBlock = 64;

struct IPv4Classes {
  std::uint64_t digit = 0;    // [0-9]
  std::uint64_t dot = 0;      // '.'
  std::uint64_t nonWord = 0;  // not [A-Za-z0-9_]
};

struct IPv6Classes {
  std::uint64_t hexOrColon = 0;  // [0-9A-Fa-f:]
  std::uint64_t colon = 0;       // ':'
};

namespace swar {

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kHigh = 0x8080808080808080;

// Per byte of y (each below 0x80): the high bit set where the byte is >= c.
// No sum reaches the next byte.
constexpr std::uint64_t atLeast(std::uint64_t y, unsigned c) { return (y + (0x80 - c) * kOnes) & kHigh; }

// Per byte of y (each below 0x80): the high bit set where lo <= byte <= hi.
constexpr std::uint64_t inRange(std::uint64_t y, unsigned lo, unsigned hi) {
  return atLeast(y, lo) & ~atLeast(y, hi + 1);
}

// The high bits of the eight bytes as eight bits, bit i from byte i.
constexpr std::uint64_t gather(std::uint64_t m) { return ((m & kHigh) * 0x0002040810204081) >> 56; }

// Eight bytes, ready for range tests: which are ASCII, the bytes without
// their high bit, and the same with A-Z folded onto a-z (nothing else lands
// in a-z).
struct Word {
  std::uint64_t ascii;
  std::uint64_t low;
  std::uint64_t folded;
};

inline Word load(const unsigned char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  const std::uint64_t low = x & ~kHigh;
  return {~x & kHigh, low, low | (0x20 * kOnes)};
}

}  // namespace swar

inline IPv4Classes classifyIPv4Portable(const unsigned char* block) {
  using namespace swar;
  IPv4Classes c;
  std::uint64_t word = 0;
  for (unsigned w = 0; w < kBlock / 8; ++w) {
    const Word x = load(block + 8 * w);
    const std::uint64_t digit = inRange(x.low, '0', '9') & x.ascii;
    const std::uint64_t letter = inRange(x.folded, 'a', 'z') & x.ascii;
    const std::uint64_t underscore = inRange(x.low, '_', '_') & x.ascii;
    c.digit |= gather(digit) << (8 * w);
    c.dot |= gather(inRange(x.low, '.', '.') & x.ascii) << (8 * w);
    word |= gather(digit | letter | underscore) << (8 * w);
  }
  c.nonWord = ~word;
  return c;
}

inline IPv6Classes classifyIPv6Portable(const unsigned char* block) {
  using namespace swar;
  IPv6Classes c;
  for (unsigned w = 0; w < kBlock / 8; ++w) {
    const Word x = load(block + 8 * w);
    const std::uint64_t colon = inRange(x.low, ':', ':') & x.ascii;
    const std::uint64_t hex = (inRange(x.low, '0', '9') | inRange(x.folded, 'a', 'f')) & x.ascii;
    c.colon |= gather(colon) << (8 * w);
    c.hexOrColon |= gather(hex | colon) << (8 * w);
  }
  return c;
}

#if defined(__SSE2__)

namespace sse2 {

// Lanes of v from lo to lo + count - 1, as 0xff lanes: v is moved so that lo
// lands on -128, and a signed compare takes the range.
inline __m128i inRange(__m128i v, char lo, int count) {
  const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
  return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + count)));
}

inline std::uint64_t bits(__m128i lanes, unsigned part) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lanes))) << (16 * part);
}

}  // namespace sse2

inline IPv4Classes classifyIPv4Sse2(const unsigned char* block) {
  using namespace sse2;
  IPv4Classes c;
  std::uint64_t word = 0;
  for (unsigned part = 0; part < kBlock / 16; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    // Bytes >= 0x80 keep their high bit when folded and fall outside every range.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i digit = inRange(v, '0', 10);
    const __m128i w =
        _mm_or_si128(_mm_or_si128(digit, inRange(folded, 'a', 26)), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
    c.digit |= bits(digit, part);
    c.dot |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')), part);
    word |= bits(w, part);
  }
  c.nonWord = ~word;
  return c;
}

inline IPv6Classes classifyIPv6Sse2(const unsigned char* block) {
  using namespace sse2;
  IPv6Classes c;
  for (unsigned part = 0; part < kBlock / 16; ++part) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i colon = _mm_cmpeq_epi8(v, _mm_set1_epi8(':'));
    const __m128i hex = _mm_or_si128(inRange(v, '0', 10), inRange(folded, 'a', 6));
    c.colon |= bits(colon, part);
    c.hexOrColon |= bits(_mm_or_si128(hex, colon), part);
  }
  return c;
}

inline IPv4Classes classifyIPv4(const unsigned char* block) { return classifyIPv4Sse2(block); }
inline IPv6Classes classifyIPv6(const unsigned char* block) { return classifyIPv6Sse2(block); }

#else

inline IPv4Classes classifyIPv4(const unsigned char* block) { return classifyIPv4Portable(block); }
inline IPv6Classes classifyIPv6(const unsigned char* block) { return classifyIPv6Portable(block); }

#endif

}  // namespace ipquery::internal
