// SPDX-License-Identifier: Apache-2.0
#include "service/data/region.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>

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


// Where the '|' bytes of `text` (at most 64 bytes) are: bit i for byte i.
// Eight bytes at a time and without a branch on the bytes: the reader splits
// a record on every lookup, and a short, branch-free split lets the next
// lookup's memory reads start while this one's record is still on its way.
std::uint64_t BarMask(std::string_view text) {
  unsigned char buf[64] = {};
  std::memcpy(buf, text.data(), text.size());
  constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  std::uint64_t mask = 0;
  for (std::size_t w = 0; w < 8; ++w) {
    std::uint64_t v;
    std::memcpy(&v, buf + 8 * w, 8);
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
}

}  // namespace

std::optional<RecordFields> SplitRecord(std::string_view text, RecordLayout layout) {
  // Structure 3 reads up to seven fields (the AS after the five).
  const std::size_t wanted = layout == RecordLayout::kStructure3 ? 7 : 5;
  // bar[k]: where field k ends, the text's end past its last bar.
  std::array<std::size_t, 7> bar{};
  std::size_t bars;
  if (text.size() <= 64) {
    std::uint64_t mask = BarMask(text);
    bars = static_cast<std::size_t>(std::popcount(mask));
    for (std::size_t& b : bar) {
      b = std::min<std::size_t>(static_cast<std::size_t>(std::countr_zero(mask)), text.size());
      mask &= mask - 1;
    }
  } else {
    bars = 0;
    for (std::size_t i = 0; i < text.size() && bars < bar.size(); ++i) {
      if (text[i] == '|') bar[bars++] = i;
    }
    for (std::size_t k = bars; k < bar.size(); ++k) bar[k] = text.size();
  }
  if (bars < 4) return std::nullopt;
  // The fields there are, up to `wanted`; the rest stay empty.
  const std::size_t n = std::min(bars + 1, wanted);
  std::array<std::string_view, 7> f;
  std::size_t begin = 0;
  for (std::size_t k = 0; k < n; ++k) {
    f[k] = NoPlaceholder(std::string_view(text.data() + begin, bar[k] - begin));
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
