// SPDX-License-Identifier: Apache-2.0
// The converter's source readers: ip2region's v1 .db, the country and AS
// CSV lists, and iso-codes' Chinese country names.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// A geolocation database's city file (MaxMind DB format, DB-IP's layout:
// country_code, state1, city) for in.family, into in.city and in.places.
// IPv4 inside an IPv6 file (::/8, 2002::/16) is left out; with `onlyCode`,
// so is every network outside that country.
pelkora::Error ReadCityMmdb(const std::string& path, FamilyInputs& in, std::string_view onlyCode = {});

// First-level divisions from iso-codes (iso_3166-2.json, its zh_CN
// catalogue and, if given, its English one): "CC|name" → Chinese name, the
// name folded (FoldName). Each division with a Chinese translation is
// listed under its own name, its English one, its Chinese one, and its
// Chinese one without a last character that only says what kind of
// division it is (加利福尼亚 for 加利福尼亚州), where that names no other
// division of the country. Only divisions with a translation are listed.
pelkora::Result<std::map<std::string, std::string>> ReadIsoSubdivisions(const std::string& jsonPath,
                                                                        const std::string& moPath,
                                                                        const std::string& enMoPath = {});
// Adds the English names of service/data/states.txt ("CC|English name|
// iso-codes' name" lines) to ReadIsoSubdivisions' list, each under the
// Chinese name of the state iso-codes names; a line naming a state the list
// has no Chinese name for adds nothing.
pelkora::Error AddStateNames(std::string_view text, const std::string& what,
                             std::map<std::string, std::string>& states);
pelkora::Error ReadStateNames(const std::string& path, std::map<std::string, std::string>& states);
// The key ReadIsoSubdivisions lists a state under: "CC|" and the name
// folded; where it is not listed so, the name without an English word for
// a division ("State of Berlin", "Riyadh Region").
const std::string* FindState(const std::map<std::string, std::string>& states, std::string_view code,
                             std::string_view name);

// A place name for comparing: ASCII lower case, Latin letters without
// their accents, spaces, hyphens and apostrophes dropped.
std::string FoldName(std::string_view name);

// A block its holder runs that another network announces (a carrier's AS
// announcing a cloud's block), from the operators table.
struct BlockName {
  int family = 4;
  Key first = 0, last = 0;
  std::string name;
};

// The operators table (service/data/operators.txt).
struct OperatorTable {
  std::unordered_map<std::uint32_t, std::string> byAsn;
  std::vector<std::pair<std::string, std::string>> byName;  // folded text, name; first match wins
  std::map<std::string, std::string> aliases;               // ip2region's name → the table's name
  std::vector<BlockName> blocks;                            // sorted, not overlapping, per family
  std::set<std::string> names;                              // every name the table gives a network
  std::set<std::string> clouds;                             // names of networks whose blocks move between regions
};
pelkora::Result<OperatorTable> ParseOperators(std::string_view text, const std::string& what);
pelkora::Result<OperatorTable> ReadOperators(const std::string& path);

// The provincial divisions table (service/data/provinces.txt).
struct Province {
  std::string name;     // as the data names it: 江苏省, 北京, 广西
  std::string city;     // a municipality's city (北京市), else ""
  std::string capital;  // folded English name of its capital
};
struct ProvinceTable {
  std::vector<Province> all;
  std::map<std::string, std::size_t> byEnglish;  // folded English name → index
};
pelkora::Result<ProvinceTable> ParseProvinces(std::string_view text, const std::string& what);
pelkora::Result<ProvinceTable> ReadProvinces(const std::string& path);

}  // namespace service::data::mkxdb
