// SPDX-License-Identifier: Apache-2.0
// What the converter's source readers, merge and writer share: the
// sources' ranges as read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A geolocation database's place for a range, as it names it (English).
struct Place {
  std::string code;   // ISO 3166-1 alpha-2
  std::string state;  // the first-level division, "" for none
  std::string city;   // "" for none
};

// What the sources say about one IP version. Each list is sorted and free of
// overlaps once read (an overlapping range is cut to what is left).
struct FamilyInputs {
  int family = 4;
  std::vector<Range> region;               // ip2region, IPv4 only
  std::vector<std::string> regionRecords;  // 国家|区域|省份|城市|ISP
  std::vector<Range> country;              // where each network is registered (geo-whois)
  std::vector<Range> located;              // where its addresses are in use (DB-IP)
  std::vector<std::string> codes;          // ISO 3166-1 alpha-2, of both country lists
  std::vector<Range> asn;
  std::vector<AsnInfo> asns;
  std::vector<Range> city;  // where its addresses are, to the city (DB-IP)
  std::vector<Place> places;
};

// Sorts a source's ranges and cuts overlaps away (the earlier range keeps
// its addresses).
void Normalise(std::vector<Range>& ranges);

}  // namespace service::data::mkxdb
