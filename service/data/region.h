// SPDX-License-Identifier: Apache-2.0
// Region records and the naming of countries, shared by the reader and the
// converter, so that one naming holds across the service.
//
// Record layouts (fields separated by '|', "0" for an empty field):
//   structure 3 (ours, and upstream's current files): 国家|省份|城市|ISP|ISO-alpha2
//   structure 2 (upstream's older IPv4 files):        国家|区域|省份|城市|ISP
// Our structure 3 records add two fields after the five, the announcing AS:
//   国家|省份|城市|ISP|ISO-alpha2|AS number|AS name
// so that readers which take five fields read them as before.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace service::data {

enum class RecordLayout { kStructure2, kStructure3 };

// A record's fields, empty where the record says "0". Views into the text.
struct RecordFields {
  std::string_view country;
  std::string_view province;
  std::string_view city;
  std::string_view isp;
  std::string_view iso;      // structure 3 only
  std::string_view asn;      // structure 3, sixth field: decimal digits, or empty
  std::string_view as_name;  // structure 3, seventh field
};

// The fields of `text` in `layout`; nullopt when it has fewer than five
// fields. Fields past the fifth (structure 2) or seventh are ignored.
// `readable`: how many bytes from the text's start may be read, if more
// than its size (a record inside a larger mapped file); with 128 of them the
// split reads in place instead of copying the text out first.
inline std::optional<RecordFields> SplitRecord(std::string_view text, RecordLayout layout, std::size_t readable = 0);

// The AS number of a sixth field: 0 unless it is decimal digits up to
// 4294967295.
inline std::uint32_t ParseAsn(std::string_view field);

// ip2region's records put Hong Kong, Macao and Taiwan under 中国, with the
// region as the province: "香港", "澳门", "台湾省". "" for any other code.
std::string_view ChinaRegionForCode(std::string_view iso);

// The service's Chinese name for an ISO 3166-1 alpha-2 code (upper case), in
// the naming ip2region's records use; "" for an unknown code. HK, MO and TW
// give "中国" (see ChinaRegionForCode).
std::string_view CountryNameForCode(std::string_view iso);

// Whether `s` is plain ASCII, as upstream's English names are.
bool IsAscii(std::string_view s);

// Defined here so that the reader's lookup inlines them: its answer is then
// built in registers, not passed through memory between calls.
namespace region_internal {

inline std::string_view NoPlaceholder(std::string_view f) {
  const bool zero = f.size() == 1 && f[0] == '0';
  return std::string_view(f.data(), zero ? 0 : f.size());
}

// Where the '|' bytes of the 64 bytes at `p` are: bit i for byte i. Many
// bytes at a time and without a branch on the bytes: the reader splits a
// record on every lookup, and a short, branch-free split lets the next
// lookup's memory reads start while this one's record is still on its way.
inline std::uint64_t BarMask64(const unsigned char* p) {
#if defined(__SSE2__)
  // Sixteen bytes to a compare on x86-64, whose baseline has SSE2.
  const __m128i bar = _mm_set1_epi8('|');
  std::uint64_t mask = 0;
  for (int w = 0; w < 4; ++w) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * w));
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bar)));
    mask |= static_cast<std::uint64_t>(bits) << (16 * w);
  }
  return mask;
#else
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  std::uint64_t mask = 0;
  for (std::size_t w = 0; w < 8; ++w) {
    std::uint64_t v;
    std::memcpy(&v, p + 8 * w, 8);
    v ^= 0x7c7c7c7c7c7c7c7cull;  // '|' bytes become zero
    // The high bit of each zero byte, exactly (no borrow between bytes).
    const std::uint64_t zero = ~(((v & kLow7) + kLow7) | v | kLow7);
    // Gather the eight high bits into one byte, in byte order.
    std::uint64_t bits;
    if constexpr (std::endian::native == std::endian::little) {
      bits = ((zero >> 7) * 0x0102040810204080ull) >> 56;
    } else {
      bits = ((zero >> 7) * 0x8040201008040201ull) >> 56;
    }
    mask |= bits << (8 * w);
  }
  return mask;
#endif
}

// Bits at and past `n` of a 64-bit mask cleared (n may be 64 or more).
inline std::uint64_t Below(std::uint64_t mask, std::size_t n) {
  return n >= 64 ? mask : mask & ((std::uint64_t{1} << n) - 1);
}

}  // namespace region_internal

inline std::optional<RecordFields> SplitRecord(std::string_view text, RecordLayout layout, std::size_t readable) {
  // Structure 3 reads up to seven fields (the AS after the five).
  bool five = false;
  std::array<std::string_view, 7> f;
  if (text.size() <= 128) {
    // Records with the AS name often pass 64 bytes: two masks cover nearly
    // all. With 128 bytes readable the text is read where it lies;
    // otherwise (a record at the end of the file) it is copied out first.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    unsigned char buf[128];
    if (readable < 128) {
      std::memset(buf, 0, sizeof buf);
      std::memcpy(buf, p, text.size());
      p = buf;
    }
    const std::size_t size = text.size();
    std::uint64_t lo = region_internal::Below(region_internal::BarMask64(p), size);
    std::uint64_t hi = size > 64 ? region_internal::Below(region_internal::BarMask64(p + 64), size - 64) : 0;
    // Field k runs from past bar k-1 to bar k (the text's end once the bars
    // run out; an empty field past it). Selected by masks, not branches:
    // where the bars lie differs from record to record.
    std::size_t begin = 0;
    for (std::size_t k = 0; k < 7; ++k) {
      const std::uint64_t inLo = -static_cast<std::uint64_t>(lo != 0);
      const std::uint64_t at = (static_cast<std::uint64_t>(std::countr_zero(lo)) & inLo) |
                               ((64 + static_cast<std::uint64_t>(std::countr_zero(hi))) & ~inLo);
      const std::size_t end = std::min<std::size_t>(at, size);
      lo &= lo - 1;
      hi &= hi - (~inLo & 1);
      const std::size_t from = std::min(begin, size);
      const std::size_t length = end - from;
      // Of the 128 readable bytes (from reaches 128 only with length 0).
      const bool zero = (length == 1) & (p[std::min<std::size_t>(from, 127)] == '0');
      f[k] = std::string_view(text.data() + from, zero ? 0 : length);
      begin = end + 1;
      if (k == 3) five = end < size;  // a fourth bar: at least five fields
    }
  } else {
    // bar[k]: where field k ends, the text's end past its last bar.
    std::array<std::size_t, 7> bar{};
    std::size_t bars = 0;
    for (std::size_t i = 0; i < text.size() && bars < bar.size(); ++i) {
      if (text[i] == '|') bar[bars++] = i;
    }
    for (std::size_t k = bars; k < bar.size(); ++k) bar[k] = text.size();
    five = bars >= 4;
    std::size_t begin = 0;
    for (std::size_t k = 0; k < 7; ++k) {
      const std::size_t from = std::min(begin, text.size());
      f[k] = region_internal::NoPlaceholder(std::string_view(text.data() + from, bar[k] - from));
      begin = bar[k] + 1;
    }
  }
  if (!five) return std::nullopt;
  // Structure 2 has five fields; what follows them is ignored.
  if (layout == RecordLayout::kStructure2) return RecordFields{f[0], f[2], f[3], f[4], {}, {}, {}};
  return RecordFields{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
}

inline std::uint32_t ParseAsn(std::string_view field) {
  // Ten digits at most, read without a branch on them: AS numbers differ in
  // length from record to record.
  const std::size_t n = field.size();
  if (n == 0 || n > 10) return 0;
  std::uint64_t value = 0;
  bool digits = true;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool in = i < n;
    const unsigned d = static_cast<unsigned char>(field[in ? i : 0]) - unsigned{'0'};
    digits &= !in | (d <= 9);
    value = in ? value * 10 + d : value;
  }
  return digits && value <= 0xffffffffull ? static_cast<std::uint32_t>(value) : 0;
}

}  // namespace service::data
