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

}  // namespace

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
