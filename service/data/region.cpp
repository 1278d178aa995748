// SPDX-License-Identifier: Apache-2.0
#include "service/data/region.h"

#include <algorithm>
#include <array>
#include <charconv>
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

std::string_view NoPlaceholder(std::string_view f) { return f == "0" ? std::string_view() : f; }

}  // namespace

std::optional<RecordFields> SplitRecord(std::string_view text, RecordLayout layout) {
  // Structure 3 reads up to seven fields (the AS after the five).
  const std::size_t wanted = layout == RecordLayout::kStructure3 ? 7 : 5;
  std::array<std::string_view, 7> f;
  std::size_t n = 0;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t bar = text.find('|', begin);
    const std::string_view field = text.substr(begin, bar == std::string_view::npos ? text.npos : bar - begin);
    f[n++] = NoPlaceholder(field);
    if (bar == std::string_view::npos || n == wanted) break;
    begin = bar + 1;
  }
  if (n < 5) return std::nullopt;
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
