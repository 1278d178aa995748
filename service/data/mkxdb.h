// SPDX-License-Identifier: Apache-2.0
// The converter's core: reads the registry packages' files, merges them into
// one set of Chinese records per IP version, and writes xdb files. Exposed as
// a library so the tests can write small files from ranges in memory.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.h"

namespace service::data::mkxdb {

// An address as an integer: IPv4 in the low 32 bits, IPv6 all 128.
__extension__ typedef unsigned __int128 Key;

inline constexpr std::uint32_t kNone = 0xffffffffu;

// An inclusive address range and an index into the source's values.
struct Range {
  Key first;
  Key last;
  std::uint32_t value;
};

struct AsnInfo {
  std::uint32_t number;
  std::string organisation;
};

// What the sources say about one IP version. Each list is sorted and free of
// overlaps once read (an overlapping range is cut to what is left).
struct FamilyInputs {
  int family = 4;
  std::vector<Range> region;  // ip2region, IPv4 only
  std::vector<std::string> regionRecords;  // 国家|区域|省份|城市|ISP
  std::vector<Range> country;  // where each network is registered (geo-whois)
  std::vector<Range> located;  // where its addresses are in use (DB-IP)
  std::vector<std::string> codes;  // ISO 3166-1 alpha-2, of both country lists
  std::vector<Range> asn;
  std::vector<AsnInfo> asns;
};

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

// Sorts a source's ranges and cuts overlaps away (the earlier range keeps
// its addresses).
void Normalise(std::vector<Range>& ranges);

// ISO code → Chinese name from iso-codes: the JSON list of countries and the
// zh_CN message catalogue (a GNU .mo file). The common name is preferred
// where iso-codes has one (KR 韩国 rather than 大韩民国).
pelkora::Result<std::map<std::string, std::string>> ReadIsoCodes(const std::string& jsonPath,
                                                                 const std::string& moPath);
// The msgid → msgstr pairs of a GNU .mo catalogue.
pelkora::Result<std::map<std::string, std::string>> ParseMo(std::string_view bytes);

// The names the merged data uses.
struct Naming {
  std::map<std::string, std::string> countries;  // ISO code → Chinese name
  std::unordered_map<std::uint32_t, std::string> ispByAsn;  // AS number → ip2region's ISP name
};
// Where ip2region and the country list overlap, each code takes the name
// ip2region gives most of its ranges, among the names that overlap this code
// more than any other. An AS number takes the ISP name ip2region gives more
// than half of its Chinese ranges. Codes without a name from the vote take
// `isoNames`.
Naming DeriveNaming(const FamilyInputs& v4, const std::map<std::string, std::string>& isoNames);

// The country each AS is registered in, as far as this family shows: the
// registry country of most of the addresses it announces (AS number → index
// into in.codes). An AS none of whose addresses the registry list knows has
// no entry.
std::unordered_map<std::uint32_t, std::uint32_t> RegisteredCountries(const FamilyInputs& in);

// A merged range and its record in structure 3 layout, with the AS fields
// after the five: 国家|省份|城市|ISP|ISO-alpha2|AS number|AS name.
struct Segment {
  Key first;
  Key last;
  std::string record;
};
// Splits the sources at every boundary and decides each piece by evidence.
// The country: where the geolocation sources (DB-IP, and ip2region for its
// Chinese records) agree, or only one of them speaks, theirs; where they
// disagree, ip2region's when the announcing AS is registered in China or
// the registry list places the piece there, else DB-IP's; with neither
// geolocation source, the registry's. Reserved ranges keep ip2region's
// record. Province, city and ISP come from ip2region where it names the
// chosen country, else the ISP is the AS operator. Adjacent equal records
// are joined.
std::vector<Segment> Merge(const FamilyInputs& in, const Naming& naming);

// An xdb file (structure 3) of `segments` (sorted, no overlaps) for `family`.
pelkora::Result<std::string> BuildXdb(int family, std::uint32_t created,
                                      const std::vector<Segment>& segments);

}  // namespace service::data::mkxdb
