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

#include <cstdint>
#include <optional>
#include <string_view>

namespace service::data {

enum class RecordLayout { kStructure2, kStructure3 };

// A record's fields, empty where the record says "0". Views into the text.
struct RecordFields {
  std::string_view country;
  std::string_view province;
  std::string_view city;
  std::string_view isp;
  std::string_view iso;  // structure 3 only
  std::string_view asn;      // structure 3, sixth field: decimal digits, or empty
  std::string_view as_name;  // structure 3, seventh field
};

// The fields of `text` in `layout`; nullopt when it has fewer than five
// fields. Fields past the fifth (structure 2) or seventh are ignored.
std::optional<RecordFields> SplitRecord(std::string_view text, RecordLayout layout);

// The AS number of a sixth field: 0 unless it is decimal digits up to
// 4294967295.
std::uint32_t ParseAsn(std::string_view field);

// ip2region's records put Hong Kong, Macao and Taiwan under 中国, with the
// region as the province: "香港", "澳门", "台湾省". "" for any other code.
std::string_view ChinaRegionForCode(std::string_view iso);

// The service's Chinese name for an ISO 3166-1 alpha-2 code (upper case), in
// the naming ip2region's records use; "" for an unknown code. HK, MO and TW
// give "中国" (see ChinaRegionForCode).
std::string_view CountryNameForCode(std::string_view iso);

// Whether `s` is plain ASCII, as upstream's English names are.
bool IsAscii(std::string_view s);

}  // namespace service::data
