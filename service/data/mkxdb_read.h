// SPDX-License-Identifier: Apache-2.0
// The converter's source readers: ip2region's v1 .db, the country and AS
// CSV lists, and iso-codes' Chinese country names.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/error.h"
#include "service/data/mkxdb_inputs.h"

namespace service::data::mkxdb {

// The two kinds of country list: a registry's (the country a network was
// registered in) and a geolocation database's (where it is used).
enum class CountryKind { kRegistry, kGeolocation };

// ip2region's old v1 .db (IPv4).
pelkora::Error ReadIp2RegionDb(const std::string& path, FamilyInputs& v4);
// "start,end,CC" lines of a country CSV for in.family, into in.country
// (registry) or in.located (geolocation).
pelkora::Error ReadCountryCsv(const std::string& path, CountryKind kind, FamilyInputs& in);
// "start,end,number,organisation" lines (organisation possibly quoted).
pelkora::Error ReadAsnCsv(const std::string& path, FamilyInputs& in);
// Parses the same texts from memory (for the tests); `what` names the input
// in errors.
pelkora::Error ParseCountryCsv(std::string_view text, const std::string& what, CountryKind kind, FamilyInputs& in);
pelkora::Error ParseAsnCsv(std::string_view text, const std::string& what, FamilyInputs& in);

// ISO code → Chinese name from iso-codes: the JSON list of countries and the
// zh_CN message catalogue (a GNU .mo file). The common name is preferred
// where iso-codes has one (KR 韩国 rather than 大韩民国).
pelkora::Result<std::map<std::string, std::string>> ReadIsoCodes(const std::string& jsonPath,
                                                                 const std::string& moPath);
// The msgid → msgstr pairs of a GNU .mo catalogue.
pelkora::Result<std::map<std::string, std::string>> ParseMo(std::string_view bytes);

}  // namespace service::data::mkxdb
