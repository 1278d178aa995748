// SPDX-License-Identifier: Apache-2.0
#include "service/data/region.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace service::data {
namespace {

struct CodeName {
  std::string_view code;
  std::string_view name;
};

// The naming of the default data: each code takes the name ip2region's
// records give most of its ranges, else the iso-codes zh_CN name. Written by
// `pelkora-mkxdb --country-table`; a test checks it against the data.
constexpr CodeName kCountries[] = {
#include "service/data/country_names.inc"
};

constexpr bool Sorted() {
  for (std::size_t i = 1; i < std::size(kCountries); ++i) {
    if (!(kCountries[i - 1].code < kCountries[i].code)) return false;
  }
  return true;
}
static_assert(Sorted(), "country_names.inc must be sorted by code");

std::string_view NoPlaceholder(std::string_view f) {
  const bool zero = f.size() == 1 && f[0] == '0';
  return std::string_view(f.data(), zero ? 0 : f.size());
}

// Where the '|' bytes of the 64 bytes at `p` are: bit i for byte i. Many
// bytes at a time and without a branch on the bytes: the reader splits a
// record on every lookup, and a short, branch-free split lets the next
// lookup's memory reads start while this one's record is still on its way.
std::uint64_t BarMask64(const unsigned char* p) {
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
std::uint64_t Below(std::uint64_t mask, std::size_t n) {
  return n >= 64 ? mask : mask & ((std::uint64_t{1} << n) - 1);
}

}  // namespace

std::optional<RecordFields> SplitRecord(std::string_view text, RecordLayout layout, std::size_t readable) {
  // Structure 3 reads up to seven fields (the AS after the five).
  const std::size_t wanted = layout == RecordLayout::kStructure3 ? 7 : 5;
  // bar[k]: where field k ends, the text's end past its last bar.
  std::array<std::size_t, 7> bar{};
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
    std::uint64_t lo = Below(BarMask64(p), text.size());
    std::uint64_t hi = text.size() > 64 ? Below(BarMask64(p + 64), text.size() - 64) : 0;
    for (std::size_t& b : bar) {
      const bool inLo = lo != 0;
      b = inLo ? static_cast<std::size_t>(std::countr_zero(lo))
               : hi != 0 ? 64 + static_cast<std::size_t>(std::countr_zero(hi)) : text.size();
      lo &= lo - 1;
      hi = inLo ? hi : hi & (hi - 1);
    }
  } else {
    std::size_t bars = 0;
    for (std::size_t i = 0; i < text.size() && bars < bar.size(); ++i) {
      if (text[i] == '|') bar[bars++] = i;
    }
    for (std::size_t k = bars; k < bar.size(); ++k) bar[k] = text.size();
  }
  // At least five fields: a fourth bar (no bar lies at the text's end).
  const bool five = bar[3] < text.size();
  if (!five) return std::nullopt;
  // The fields there are, up to `wanted`; a field past the last bar (its
  // start beyond the text) stays empty.
  std::array<std::string_view, 7> f;
  std::size_t begin = 0;
  for (std::size_t k = 0; k < wanted; ++k) {
    const std::size_t from = std::min(begin, text.size());
    f[k] = NoPlaceholder(std::string_view(text.data() + from, bar[k] - from));
    begin = bar[k] + 1;
  }
  if (layout == RecordLayout::kStructure2) return RecordFields{f[0], f[2], f[3], f[4], {}, {}, {}};
  return RecordFields{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
}

std::uint32_t ParseAsn(std::string_view field) {
  std::uint32_t asn = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), asn);
  if (field.empty() || ec != std::errc() || end != field.data() + field.size()) return 0;
  return asn;
}

std::string_view ChinaRegionForCode(std::string_view iso) {
  if (iso == "HK") return "香港";
  if (iso == "MO") return "澳门";
  if (iso == "TW") return "台湾省";
  return {};
}

std::string_view CountryNameForCode(std::string_view iso) {
  if (iso == "CN" || !ChinaRegionForCode(iso).empty()) return "中国";
  const auto* it = std::lower_bound(std::begin(kCountries), std::end(kCountries), iso,
                                    [](const CodeName& c, std::string_view k) { return c.code < k; });
  if (it != std::end(kCountries) && it->code == iso) return it->name;
  return {};
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace service::data
