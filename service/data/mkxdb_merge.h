// SPDX-License-Identifier: Apache-2.0
// The converter's merge: the naming the data uses, and the decision of each
// piece's record from what the sources say of it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/data/mkxdb_inputs.h"

namespace service::data::mkxdb {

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

// What the sources say of one piece: a range over which none of them
// changes.
struct PieceEvidence {
  std::optional<std::string_view> region;  // ip2region's record (structure 2), if it has one
  std::string_view registry;  // the registry list's ISO code, "" for none
  std::string_view located;   // DB-IP's ISO code, "" for none
  const AsnInfo* as = nullptr;  // the announcing AS, if any
  std::string_view asHome;  // the ISO code of the country that AS is registered in, "" if unknown
};

// A piece's record, in structure 3 fields. Views into the evidence, the
// naming or static names.
struct PieceRecord {
  std::string_view country, province, city, isp, iso;
  std::uint32_t asn = 0;
  std::string_view asName;
};

// The record of one piece. The country: where the geolocation sources
// (DB-IP, and ip2region for its Chinese records) agree, or only one of them
// speaks, theirs; where they disagree, ip2region's when the announcing AS is
// registered in China or the registry list places the piece there, else
// DB-IP's; with neither geolocation source, the registry's. Reserved ranges
// keep ip2region's record. Province, city and ISP come from ip2region where
// it names the chosen country, else the ISP is the AS operator. nullopt
// when the piece would say nothing.
std::optional<PieceRecord> DecidePiece(const PieceEvidence& e, const Naming& naming);

// The record's text in structure 3 layout with the AS fields after the
// five: 国家|省份|城市|ISP|ISO-alpha2|AS number|AS name.
std::string RecordText(const PieceRecord& r);

// A merged range and its record text.
struct Segment {
  Key first;
  Key last;
  std::string record;
};
// Splits the sources at every boundary, decides each piece (DecidePiece),
// and joins adjacent equal records.
std::vector<Segment> Merge(const FamilyInputs& in, const Naming& naming);

}  // namespace service::data::mkxdb
