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
#include "service/data/mkxdb_read.h"

namespace service::data::mkxdb {

// The names the merged data uses.
struct Naming {
  std::map<std::string, std::string> countries;  // ISO code → Chinese name
  // AS number → the ISP name ip2region's Chinese records give most of its
  // addresses, for ASes registered where those records are (CN, HK, MO, TW).
  std::unordered_map<std::uint32_t, std::string> ispByAsn;
  // AS number → its holder's name, one for both families (ChooseHolders).
  std::unordered_map<std::uint32_t, std::string> holders;
  // AS number → the country DB-IP places most of its IPv4 addresses in (an
  // ISO code).
  std::unordered_map<std::uint32_t, std::string> asCountry4;
  OperatorTable operators;                    // AS → the network's common name (operators.txt)
  ProvinceTable provinces;                    // China's provincial divisions (provinces.txt)
  std::map<std::string, std::string> states;  // "CC|folded name" → Chinese (iso-codes)
  // "CC|folded state|folded city" → Chinese city, where ip2region's records
  // name one for DB-IP's place (see DerivePlaces).
  std::unordered_map<std::string, std::string> cities;
  std::unordered_map<std::uint32_t, std::string> asProvince;  // AS number → its one province
};
// Where ip2region and the country list overlap, each code takes the name
// ip2region gives most of its ranges, among the names that overlap this code
// more than any other. An AS number takes the ISP name ip2region gives more
// than half of its Chinese addresses, where the AS is registered in the
// region those records are of (so that a foreign AS announcing a few blocks
// ip2region saw in China learns no Chinese name). Codes without a name from
// the vote take `isoNames`. Also fills asCountry4.
Naming DeriveNaming(const FamilyInputs& v4, const std::map<std::string, std::string>& isoNames);

// The holder's name each AS number is known by in both families: the
// organisation the AS list gives most of its IPv4 addresses, else most of
// its IPv6 ones.
void ChooseHolders(const FamilyInputs& v4, const FamilyInputs& v6, Naming& naming);

// From IPv4, where ip2region and DB-IP's cities overlap: the Chinese name
// of each DB-IP city that ip2region's records name one way for most of its
// addresses (a place with the same province in China, the same country
// abroad), and the province of each AS that has nine in ten of its Chinese
// addresses in one. Needs naming.countries and naming.provinces.
void DerivePlaces(const FamilyInputs& v4, Naming& naming);

// The name of the network an AS runs, one name for every range of it in
// both families: the operators table's for its number, else for words of
// its holder's name (listed); else the name ip2region's Chinese records
// give most of its addresses (ispByAsn) in the table's spelling (its
// `=OLD NAME` aliases), unless the table gives that name to another
// network (a carrier's or a cloud's name is never another holder's); else
// its holder's own name, shortened (ShortName). The holder's name is
// naming.holders' for the number where it has one.
struct Operator {
  std::string name;
  bool listed = false;  // from the operators table
  bool cloud = false;   // a network whose blocks move between regions (the table's *cloud lines)
};
Operator OperatorOf(const AsnInfo& as, const Naming& naming);
// A holder's name without the company form at its end ("Inc.", "LLC",
// "Co., Ltd.", "GmbH", ...).
std::string ShortName(std::string_view organisation);

// A DB-IP place in the data's names. In China (CN, HK, MO, TW) the province
// as provinces.txt names it and the city where a Chinese name is known;
// elsewhere the state in Chinese where iso-codes has it, and the city where
// a Chinese name is known.
struct PlaceNames {
  std::string code;
  std::string province;
  std::string city;
  bool municipality = false;  // Beijing, Tianjin, Shanghai, Chongqing
  // DB-IP's city says nothing of its own: none, a province's capital, or
  // anywhere in Beijing (what it gives where it knows only the country or
  // the province). Shanghai, Tianjin and Chongqing are their own cities,
  // not fallbacks.
  bool fallback = true;
  // DB-IP's Beijing, where it knows no more than the country.
  bool countryDefault = false;
};
PlaceNames NamePlace(const Place& place, const Naming& naming);

// Province and city in mainland China, from ip2region's record, DB-IP and
// the AS. A wrong province is worse than none.
struct ProvinceEvidence {
  std::string_view recordProvince, recordCity;  // ip2region's, "" for none
  bool recordStale = false;                     // the record names another network than today's AS
  const PlaceNames* located = nullptr;          // DB-IP's place, if in mainland China
  std::string_view asProvince;                  // the announcing AS's one province, "" for none
  bool needSecond = false;                      // DB-IP alone does not suffice (IPv6)
  bool cloud = false;                           // the AS runs a cloud, whose blocks move between regions
};
struct Placed {
  std::string_view province, city;
};
// The record's places stand unless the record is stale, or the AS runs a
// cloud and DB-IP names another province that is not its answer for the
// country alone (a province's capital counts: clouds' regions are there).
// Otherwise DB-IP's
// province, when its city is a place of its own (not a fallback) or the
// record's or the AS's province agrees with it; with needSecond, only when
// they agree. The city: DB-IP's where a Chinese name is known and it is no
// fallback, and DB-IP alone sufficed for the province (a municipality's is
// its own), else the record's where the province is the record's.
Placed DecideProvince(const ProvinceEvidence& e);

// The country each AS is registered in, as far as this family shows: the
// registry country of most of the addresses it announces (AS number → index
// into in.codes). An AS none of whose addresses the registry list knows has
// no entry.
std::unordered_map<std::uint32_t, std::uint32_t> RegisteredCountries(const FamilyInputs& in);

// What the sources say of one piece: a range over which none of them
// changes.
struct PieceEvidence {
  std::optional<std::string_view> region;  // ip2region's record (structure 2), if it has one
  std::string_view registry;               // the registry list's ISO code, "" for none
  std::string_view located;                // DB-IP's ISO code, "" for none
  bool locatedCoarse = false;              // DB-IP's answer is for a whole block (IPv6, /40 or larger)
  const AsnInfo* as = nullptr;             // the announcing AS, if any
  const Operator* op = nullptr;            // OperatorOf(*as), with as
  std::string_view asHome;                 // the ISO code of the country that AS is registered in, "" if unknown
  std::string_view asProvince;             // naming.asProvince of the AS, "" if none
  std::string_view asCountry4;             // naming.asCountry4 of the AS, "" if none
  std::string_view block;                  // the operators table's name for the block, "" if none
  const PlaceNames* place = nullptr;       // DB-IP's city database, if it knows the piece
  int family = 4;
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
// DB-IP's; with neither geolocation source, the registry's. In IPv6, where
// DB-IP answers for a whole block and the registry's country for the
// piece, the AS's registration and the country of most of its IPv4
// addresses agree against it, they win. Reserved ranges keep ip2region's record. The
// ISP: the table's name for the block, else the AS's operator (OperatorOf); without an AS, ip2region's in the table's
// spelling where its Chinese record holds, else none. A record whose ISP the table contradicts is stale: its places
// give way to current evidence. Mainland provinces and cities by DecideProvince. Abroad (IPv4) a state only in
// iso-codes' Chinese name: DB-IP's where it names one, else ip2region's where it names the same country and its state
// is one of iso-codes'; ip2region's city with it. nullopt when the piece would say nothing.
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
// and joins adjacent equal records. DB-IP's city networks split a piece in
// mainland China only; elsewhere, where they are many times finer than the
// other sources' ranges, a piece takes the state (and the city) DB-IP gives
// nine in ten of its addresses, or none, so that the files stay the size
// they were.
std::vector<Segment> Merge(const FamilyInputs& in, const Naming& naming);

}  // namespace service::data::mkxdb
