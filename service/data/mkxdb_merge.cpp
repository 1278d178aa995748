// SPDX-License-Identifier: Apache-2.0
#include "service/data/mkxdb_merge.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "service/data/mkxdb_read.h"
#include "service/data/region.h"

namespace service::data::mkxdb {
namespace {

// A record field for structure 3 layout: '|' cannot appear inside a field
// and an empty field is written "0".
void AppendField(std::string& out, std::string_view s) {
  if (s.empty()) {
    out += '0';
    return;
  }
  const std::size_t at = out.size();
  out += s;
  std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '|', '/');
}

constexpr std::string_view kChina = "中国";

// Walks every elementary interval of N sources: the largest ranges over
// which no source's value changes. fn(first, last, values) is called for
// each interval at least one source covers.
template <std::size_t N, typename Fn>
void Sweep(const std::array<const std::vector<Range>*, N>& sources, Fn fn) {
  std::array<std::size_t, N> at{};
  bool started = false;
  Key pos = 0;
  for (;;) {
    bool remaining = false;
    Key nextStart = ~Key(0);
    for (std::size_t s = 0; s < N; ++s) {
      const auto& v = *sources[s];
      while (started && at[s] < v.size() && v[at[s]].last < pos) ++at[s];
      if (at[s] < v.size()) {
        remaining = true;
        nextStart = std::min(nextStart, v[at[s]].first);
      }
    }
    if (!remaining) return;
    // Every range still ahead ends at or after pos; when none starts at or
    // before it, nothing covers pos and the walk jumps ahead.
    if (!started || nextStart > pos) pos = nextStart;
    started = true;
    std::array<std::uint32_t, N> values;
    values.fill(kNone);
    Key bound = ~Key(0);
    for (std::size_t s = 0; s < N; ++s) {
      const auto& v = *sources[s];
      if (at[s] >= v.size()) continue;
      const Range& r = v[at[s]];
      if (r.first <= pos) {
        values[s] = r.value;
        bound = std::min(bound, r.last);
      } else {
        bound = std::min(bound, r.first - 1);
      }
    }
    fn(pos, bound, values);
    if (bound == ~Key(0)) return;
    pos = bound + 1;
  }
}

struct RegionFields {
  std::string_view country, province, city, isp;
};

RegionFields RegionOf(std::string_view record) {
  const auto f = SplitRecord(record, RecordLayout::kStructure2);
  if (!f) return {};
  return RegionFields{f->country, f->province, f->city, f->isp};
}

bool IsChinaCode(std::string_view code) { return code == "CN" || !ChinaRegionForCode(code).empty(); }

// The code of the region an ip2region Chinese record is of, by its province.
std::string_view RegionCode(std::string_view province) {
  for (std::string_view code : {"HK", "MO", "TW"}) {
    if (province == ChinaRegionForCode(code)) return code;
  }
  return "CN";
}

// ip2region's name for a network in the operators table's spelling.
std::string_view Spelled(std::string_view name, const OperatorTable& t) {
  const auto alias = t.aliases.find(std::string(name));
  return alias != t.aliases.end() ? std::string_view(alias->second) : name;
}

template <typename Votes>
auto Majority(const Votes& votes) -> std::optional<typename Votes::key_type> {
  std::size_t total = 0, best = 0;
  const typename Votes::key_type* winner = nullptr;
  for (const auto& [name, n] : votes) {
    total += n;
    if (n > best) {
      best = n;
      winner = &name;
    }
  }
  if (winner == nullptr || best * 2 <= total) return std::nullopt;
  return *winner;
}

}  // namespace

Naming DeriveNaming(const FamilyInputs& v4, const std::map<std::string, std::string>& isoNames) {
  std::vector<std::map<std::string, std::size_t>> countryVotes(v4.codes.size());
  std::unordered_map<std::uint32_t, std::map<std::string, std::size_t>> ispVotes;
  Sweep<3>({&v4.region, &v4.country, &v4.asn}, [&](Key, Key, const std::array<std::uint32_t, 3>& v) {
    if (v[0] == kNone) return;
    const RegionFields r = RegionOf(v4.regionRecords[v[0]]);
    if (v[1] != kNone && !r.country.empty() && r.country != kChina && !IsChinaCode(v4.codes[v[1]]))
      ++countryVotes[v[1]][std::string(r.country)];
    // ip2region's ISP names are kept for Chinese networks only (电信, 移动,
    // 联通, ...); elsewhere they are often stale transit names, and the AS
    // list's own organisation names are better.
    // Each vote is for a name in one region (CN, HK, MO, TW): "name|code".
    if (v[2] != kNone && !r.isp.empty() && r.country == kChina) {
      std::string vote(r.isp);
      vote += '|';
      vote += RegionCode(r.province);
      ++ispVotes[v4.asns[v[2]].number][std::move(vote)];
    }
  });
  // ip2region places many ranges of small territories in the country that
  // routes them (often 美国), so a plain majority per code would misname
  // them. A name is only a candidate for the code it overlaps most; each code
  // takes its best candidate.
  std::map<std::string, std::pair<std::size_t, std::size_t>> topCode;  // name → (votes, code)
  for (std::size_t i = 0; i < countryVotes.size(); ++i) {
    for (const auto& [name, n] : countryVotes[i]) {
      auto [it, fresh] = topCode.try_emplace(name, n, i);
      if (!fresh && n > it->second.first) it->second = {n, i};
    }
  }
  Naming naming;
  naming.countries = isoNames;
  for (std::size_t i = 0; i < v4.codes.size(); ++i) {
    const std::string* best = nullptr;
    std::size_t bestVotes = 0;
    for (const auto& [name, n] : countryVotes[i]) {
      if (topCode[name].second == i && n > bestVotes) {
        best = &name;
        bestVotes = n;
      }
    }
    if (best != nullptr) naming.countries[v4.codes[i]] = *best;
  }
  // Codes the country lists use outside ISO 3166-1, in ip2region's naming.
  naming.countries.try_emplace("XK", "科索沃");
  naming.countries.try_emplace("AN", "安的列斯");
  // Hong Kong, Macao and Taiwan are regions of 中国 in ip2region's records.
  for (const char* code : {"CN", "HK", "MO", "TW"}) naming.countries[code] = std::string(kChina);
  // A name learned from the records stands for an AS registered in the
  // region the records are of.
  const auto registered = RegisteredCountries(v4);
  for (const auto& [asn, votes] : ispVotes) {
    const auto name = Majority(votes);
    const auto home = registered.find(asn);
    if (!name || home == registered.end()) continue;
    const std::size_t bar = name->rfind('|');
    if (name->substr(bar + 1) == v4.codes[home->second]) naming.ispByAsn.emplace(asn, name->substr(0, bar));
  }
  // The country DB-IP places most of each AS's IPv4 addresses in.
  std::unordered_map<std::uint32_t, std::unordered_map<std::uint32_t, double>> located;
  Sweep<2>({&v4.asn, &v4.located}, [&](Key first, Key last, const std::array<std::uint32_t, 2>& v) {
    if (v[0] == kNone || v[1] == kNone) return;
    located[v4.asns[v[0]].number][v[1]] += static_cast<double>(last - first) + 1.0;
  });
  for (const auto& [asn, byCode] : located) {
    double total = 0;
    for (const auto& vote : byCode) total += vote.second;
    for (const auto& [code, n] : byCode) {
      if (n * 2 > total) naming.asCountry4.emplace(asn, v4.codes[code]);
    }
  }
  return naming;
}

void ChooseHolders(const FamilyInputs& v4, const FamilyInputs& v6, Naming& naming) {
  for (const FamilyInputs* in : {&v4, &v6}) {
    std::vector<double> size(in->asns.size());
    for (const Range& r : in->asn) size[r.value] += static_cast<double>(r.last - r.first) + 1.0;
    std::unordered_map<std::uint32_t, std::size_t> best;  // AS number → index into in->asns
    for (std::size_t i = 0; i < in->asns.size(); ++i) {
      auto [it, fresh] = best.try_emplace(in->asns[i].number, i);
      if (!fresh && size[i] > size[it->second]) it->second = i;
    }
    // IPv4's name first: a number IPv4 names keeps it.
    for (const auto& [number, i] : best) naming.holders.try_emplace(number, in->asns[i].organisation);
  }
}

std::unordered_map<std::uint32_t, std::uint32_t> RegisteredCountries(const FamilyInputs& in) {
  // Addresses per AS number and registry country. IPv6 counts are huge and
  // only compared, so a double is close enough.
  std::unordered_map<std::uint32_t, std::unordered_map<std::uint32_t, double>> votes;
  Sweep<2>({&in.asn, &in.country}, [&](Key first, Key last, const std::array<std::uint32_t, 2>& v) {
    if (v[0] == kNone || v[1] == kNone) return;
    votes[in.asns[v[0]].number][v[1]] += static_cast<double>(last - first) + 1.0;
  });
  std::unordered_map<std::uint32_t, std::uint32_t> out;
  for (const auto& [asn, byCode] : votes) {
    const std::pair<const std::uint32_t, double>* best = nullptr;
    for (const auto& vote : byCode) {
      // Ties go to the lower code index, so that the result does not depend
      // on the hash order.
      if (best == nullptr || vote.second > best->second || (vote.second == best->second && vote.first < best->first))
        best = &vote;
    }
    out.emplace(asn, best->first);
  }
  return out;
}

namespace {

// ip2region's names its own fields for mainland China records: not HK, MO
// or TW, and not empty.
bool IsMainlandProvince(std::string_view province) {
  return !province.empty() && province != ChinaRegionForCode("HK") && province != ChinaRegionForCode("MO") &&
         province != ChinaRegionForCode("TW");
}

std::string PlaceKey(std::string_view code, std::string_view state, std::string_view city) {
  std::string key(code);
  key += '|';
  key += state;
  key += '|';
  key += city;
  return key;
}

}  // namespace

void DerivePlaces(const FamilyInputs& v4, Naming& naming) {
  std::unordered_map<std::string, std::map<std::string, double>> cityVotes;
  std::unordered_map<std::uint32_t, std::map<std::string, double>> provinceVotes;
  std::vector<PlaceNames> named;
  named.reserve(v4.places.size());
  for (const Place& p : v4.places) named.push_back(NamePlace(p, naming));
  Sweep<3>({&v4.region, &v4.city, &v4.asn}, [&](Key first, Key last, const std::array<std::uint32_t, 3>& v) {
    if (v[0] == kNone) return;
    const RegionFields r = RegionOf(v4.regionRecords[v[0]]);
    const double n = static_cast<double>(last - first) + 1.0;
    const bool china = r.country == kChina;
    if (china && v[2] != kNone && IsMainlandProvince(r.province))
      provinceVotes[v4.asns[v[2]].number][std::string(r.province)] += n;
    if (v[1] == kNone || r.city.empty()) return;
    const Place& p = v4.places[v[1]];
    const PlaceNames& pn = named[v[1]];
    if (p.city.empty()) return;
    if (china) {
      // In China, where both name the same province.
      if (p.code != "CN" || pn.province != r.province || pn.municipality) return;
      cityVotes[PlaceKey(p.code, FoldName(p.state), FoldName(p.city))][std::string(r.city)] += n;
    } else {
      const auto it = naming.countries.find(p.code);
      if (it == naming.countries.end() || it->second != r.country) return;
      cityVotes[PlaceKey(p.code, FoldName(p.state), FoldName(p.city))][std::string(r.city)] += n;
    }
  });
  const auto winner = [](const std::map<std::string, double>& votes, double share, double least) -> const std::string* {
    double total = 0, best = 0;
    const std::string* name = nullptr;
    for (const auto& [k, n] : votes) {
      total += n;
      if (n > best) {
        best = n;
        name = &k;
      }
    }
    return name != nullptr && best > share * total && best >= least ? name : nullptr;
  };
  // A city's name only where the two name each other: the Chinese name's
  // own addresses are mostly that city's too (ip2region names some cities
  // for whole countries' ranges).
  std::unordered_map<std::string, std::pair<const std::string*, double>> bestFor;  // Chinese name → key
  for (const auto& [key, votes] : cityVotes) {
    for (const auto& [zh, n] : votes) {
      auto& best = bestFor[zh];
      if (n > best.second) best = {&key, n};
    }
  }
  for (const auto& [key, votes] : cityVotes) {
    const std::string* name = winner(votes, 0.5, 256);
    if (name != nullptr && *bestFor[*name].first == key) naming.cities.emplace(key, *name);
  }
  for (const auto& [asn, votes] : provinceVotes) {
    if (const std::string* name = winner(votes, 0.9, 1024)) naming.asProvince.emplace(asn, *name);
  }
}

std::string ShortName(std::string_view organisation) {
  // Company forms, compared without case, each preceded by a space or a
  // comma in the name.
  static constexpr std::string_view kForms[] = {
      "inc.",  "inc",    "llc",      "l.l.c.",     "ltd.",    "ltd",      "limited", "co.",    "co",
      "corp.", "corp",   "limited.", "gmbh",       "ag",      "s.a.",     "sa",      "b.v.",   "bv",
      "n.v.",  "nv",     "pty",      "plc",        "s.r.l.",  "srl",      "sas",     "s.a.s.", "a.s.",
      "ab",    "oy",     "k.k.",     "jsc",        "llp",     "lp",       "pte.",    "pte",    "pvt.",
      "pvt",   "s.p.a.", "spa",      "sp. z o.o.", "company", "co.,ltd.", "co.,ltd", "co.ltd", "co.ltd."};
  std::string_view s = organisation;
  const auto trim = [&s] {
    while (!s.empty() && (s.back() == ' ' || s.back() == ',')) s.remove_suffix(1);
  };
  trim();
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view form : kForms) {
      if (s.size() <= form.size() + 1) continue;
      const std::string_view tail = s.substr(s.size() - form.size());
      const char before = s[s.size() - form.size() - 1];
      if (before != ' ' && before != ',') continue;
      if (!std::equal(tail.begin(), tail.end(), form.begin(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
          }))
        continue;
      s.remove_suffix(form.size());
      trim();
      cut = true;
      break;
    }
  }
  return s.empty() ? std::string(organisation) : std::string(s);
}

Operator OperatorOf(const AsnInfo& as, const Naming& naming) {
  const OperatorTable& t = naming.operators;
  const auto named = [&t](std::string name, bool listed) {
    const bool cloud = t.clouds.count(name) != 0;
    return Operator{std::move(name), listed, cloud};
  };
  if (const auto it = t.byAsn.find(as.number); it != t.byAsn.end()) return named(it->second, true);
  const auto holder = naming.holders.find(as.number);
  const std::string& organisation = holder != naming.holders.end() ? holder->second : as.organisation;
  if (!t.byName.empty()) {
    const std::string folded = FoldName(organisation);
    for (const auto& [text, name] : t.byName) {
      if (folded.find(text) != std::string::npos) return named(name, true);
    }
  }
  if (const auto it = naming.ispByAsn.find(as.number); it != naming.ispByAsn.end()) {
    // A name the table gives a network is that network's: this AS, not
    // listed, is another.
    const std::string_view name = Spelled(it->second, t);
    if (t.names.count(std::string(name)) == 0) return named(std::string(name), false);
  }
  return named(ShortName(organisation), false);
}

PlaceNames NamePlace(const Place& place, const Naming& naming) {
  PlaceNames out;
  out.code = place.code;
  const std::string state = FoldName(place.state);
  const std::string city = FoldName(place.city);
  if (place.code == "CN" || place.code == "HK" || place.code == "MO" || place.code == "TW") {
    const auto it = naming.provinces.byEnglish.find(state);
    if (it == naming.provinces.byEnglish.end()) return out;
    const Province& p = naming.provinces.all[it->second];
    out.province = p.name;
    out.municipality = !p.city.empty();
    // Beijing is DB-IP's answer where it knows no more than the country
    // (as one district of it), whatever city it names there.
    // A municipality's city is the municipality itself, no fallback inside
    // a larger province; Beijing's is always one.
    out.countryDefault = p.name == "北京";
    out.fallback = city.empty() || (city == p.capital && p.city.empty()) || out.countryDefault;
    if (out.municipality) {
      out.city = p.city;
    } else if (const auto c = naming.cities.find(PlaceKey(place.code, state, city)); c != naming.cities.end()) {
      out.city = c->second;
    }
    return out;
  }
  if (const std::string* zh = FindState(naming.states, place.code, place.state)) out.province = *zh;
  out.fallback = city.empty();
  if (const auto c = naming.cities.find(PlaceKey(place.code, state, city)); c != naming.cities.end())
    out.city = c->second;
  return out;
}

Placed DecideProvince(const ProvinceEvidence& e) {
  const PlaceNames* p = e.located;
  if (!e.recordProvince.empty() && !e.recordStale) {
    // A cloud's block may serve another region now than in the record.
    if (e.cloud && p != nullptr && !p->province.empty() && !p->countryDefault && p->province != e.recordProvince)
      return {p->province, p->fallback ? std::string_view() : std::string_view(p->city)};
    return {e.recordProvince, e.recordCity};
  }
  if (p == nullptr || p->province.empty()) return {};
  const bool recordAgrees = p->province == e.recordProvince;
  const bool agrees = recordAgrees || p->province == e.asProvince;
  if (!agrees && (p->fallback || e.needSecond)) return {};
  // Where DB-IP alone is not enough for the province, it is not for a city
  // inside it either (a municipality's city is the province itself).
  if (p->municipality || (!p->fallback && !e.needSecond)) return {p->province, p->city};
  return {p->province, recordAgrees ? e.recordCity : std::string_view()};
}

std::optional<PieceRecord> DecidePiece(const PieceEvidence& e, const Naming& naming) {
  const RegionFields r = e.region ? RegionOf(*e.region) : RegionFields{};
  const bool reserved = e.region && r.country.empty();
  const Operator* op = e.as != nullptr ? e.op : nullptr;
  // The table's name for the block, else the AS's operator.
  const std::string_view opName = !e.block.empty() ? e.block
                                  : op != nullptr  ? std::string_view(op->name)
                                                   : std::string_view();
  const bool listed = !e.block.empty() || (op != nullptr && op->listed);
  const bool cloud =
      e.block.empty() ? op != nullptr && op->cloud : naming.operators.clouds.count(std::string(e.block)) != 0;
  // ip2region's Chinese records are geolocation too, and the most detailed
  // there is: its code for them.
  std::string_view regionCode;
  if (e.region && r.country == kChina) {
    regionCode = "CN";
    for (std::string_view code : {"HK", "MO", "TW"}) {
      if (r.province == ChinaRegionForCode(code)) regionCode = code;
    }
  }

  bool useRegion = reserved;
  std::string_view iso;
  if (!regionCode.empty() && (e.located.empty() || e.located == regionCode)) {
    useRegion = true;
  } else if (!regionCode.empty()) {
    // DB-IP places the range outside ip2region's Chinese region. Where the
    // announcing AS is registered in China, or the registry places the range
    // there, ip2region's record holds (China here takes in Hong Kong, Macao
    // and Taiwan, as ip2region's records do); otherwise the range has moved
    // since ip2region's data was made.
    useRegion = IsChinaCode(e.asHome) || IsChinaCode(e.registry);
    if (!useRegion) iso = e.located;
  } else if (!reserved) {
    iso = !e.located.empty() ? e.located : e.registry;
    // DB-IP's IPv6 countries for whole blocks are its weakest answers
    // (Google's resolver in Canada, in a /34): there, where the registry
    // places the piece in the country its AS is registered in, and DB-IP
    // places most of that AS's IPv4 addresses there too, those signals
    // outweigh DB-IP's one. Its small networks (a cloud's regions) are
    // placed one by one and stand.
    if (e.family == 6 && e.locatedCoarse && !e.located.empty() && !e.asHome.empty() && e.located != e.asHome &&
        e.registry == e.asHome && e.asCountry4 == e.asHome)
      iso = e.asHome;
  }

  // The record names a network today's AS contradicts: it was made before
  // the block changed hands, and its places may have gone with the owner.
  bool stale = false;
  if (listed && !r.isp.empty()) stale = Spelled(r.isp, naming.operators) != opName;
  const PlaceNames* place = e.place;

  PieceRecord out;
  if (reserved) {
    out.country = r.country;
    out.province = r.province;
    out.city = r.city;
    // An announced reserved range reads as its AS does elsewhere.
    out.isp = !opName.empty() ? opName : r.isp;
  } else if (useRegion) {
    out.country = r.country;
    out.iso = regionCode;
    // Without an AS, the record is all there is to say who runs it.
    out.isp = !opName.empty() ? opName : Spelled(r.isp, naming.operators);
    if (regionCode == "CN") {
      ProvinceEvidence pe;
      pe.recordProvince = r.province;
      pe.recordCity = r.city;
      pe.recordStale = stale;
      pe.located = place != nullptr && place->code == "CN" ? place : nullptr;
      pe.asProvince = e.asProvince;
      pe.cloud = cloud;
      const Placed p = DecideProvince(pe);
      out.province = p.province;
      out.city = p.city;
    } else {
      out.province = r.province;
      out.city = stale ? std::string_view() : r.city;
    }
  } else {
    if (!iso.empty()) {
      const auto it = naming.countries.find(std::string(iso));
      out.country = it != naming.countries.end() ? std::string_view(it->second) : std::string_view();
      out.province = ChinaRegionForCode(iso);
    } else {
      out.country = r.country;
    }
    // ip2region's place names hold where it names the same country (its
    // Chinese records that lost to DB-IP never do).
    const bool agrees = e.region && regionCode.empty() && r.country == out.country && !out.country.empty();
    const bool here = place != nullptr && !iso.empty() && place->code == iso;
    // DB-IP's IPv6 places abroad come in millions of small networks: they
    // would triple the IPv6 file, so abroad they are used for IPv4 only.
    const bool hereAbroad = here && e.family == 4;
    if (iso == "CN") {
      ProvinceEvidence pe;
      pe.located = here ? place : nullptr;
      pe.asProvince = e.asProvince;
      pe.needSecond = e.family == 6;
      const Placed p = DecideProvince(pe);
      out.province = p.province;
      out.city = p.city;
    } else if (out.province.empty()) {
      // Abroad: ip2region's province and city where it names one and DB-IP
      // does not contradict it; else DB-IP's state where iso-codes names it
      // in Chinese, and its city where a Chinese name is known.
      const std::string_view state = hereAbroad ? std::string_view(place->province) : std::string_view();
      if (agrees) {
        // ip2region's state only as one of iso-codes' divisions, in its
        // Chinese name: never a city, nor a Latin name, in its place.
        const std::string* zh = FindState(naming.states, iso, r.province);
        if (zh != nullptr) out.province = *zh;
        if (zh != nullptr || r.province.empty()) out.city = r.city;
      }
      if (!state.empty() && state != out.province) {
        out.province = state;
        out.city = {};
        if (!place->city.empty() && !place->fallback) out.city = place->city;
      } else if (out.province.empty() && out.city.empty() && hereAbroad && !place->fallback) {
        out.city = place->city;
      }
    }
    // ip2region's names abroad are often of transit networks or former
    // owners: the operator is the AS's alone.
    out.isp = opName;
    out.iso = iso;
  }
  if (out.country.empty() && out.province.empty() && out.city.empty() && out.isp.empty()) return std::nullopt;
  if (e.as != nullptr) {
    out.asn = e.as->number;
    out.asName = e.as->organisation;
  }
  return out;
}

std::string RecordText(const PieceRecord& r) {
  std::string record;
  for (std::string_view f : {r.country, r.province, r.city, r.isp, r.iso}) {
    if (!record.empty()) record += '|';
    AppendField(record, f);
  }
  record += '|';
  record += std::to_string(r.asn);
  record += '|';
  AppendField(record, r.asName);
  return record;
}

std::vector<Segment> Merge(const FamilyInputs& in, const Naming& naming) {
  std::vector<Segment> out;
  const auto registered = RegisteredCountries(in);
  const auto codeOf = [&](std::uint32_t v) { return v == kNone ? std::string_view() : std::string_view(in.codes[v]); };
  // The operators table's blocks of this family, as a source of their own.
  std::vector<Range> blocks;
  for (std::size_t i = 0; i < naming.operators.blocks.size(); ++i) {
    const BlockName& b = naming.operators.blocks[i];
    if (b.family == in.family) blocks.push_back(Range{b.first, b.last, static_cast<std::uint32_t>(i)});
  }
  // DB-IP's IPv6 answers for whole blocks, /40 or larger.
  std::vector<Range> coarse;
  if (in.family == 6) {
    for (const Range& r : in.located) {
      if (r.last - r.first >= (Key(1) << 88) - 1) coarse.push_back(Range{r.first, r.last, 0});
    }
  }
  std::vector<Operator> operators;
  operators.reserve(in.asns.size());
  for (const AsnInfo& as : in.asns) operators.push_back(OperatorOf(as, naming));
  std::vector<PlaceNames> places;
  places.reserve(in.places.size());
  for (const Place& p : in.places) places.push_back(NamePlace(p, naming));
  const auto emit = [&](Key first, Key last, const PieceEvidence& e) {
    const auto piece = DecidePiece(e, naming);
    if (!piece) return;
    std::string record = RecordText(*piece);
    if (!out.empty() && out.back().last + 1 == first && out.back().record == record) {
      out.back().last = last;
    } else {
      out.push_back(Segment{first, last, std::move(record)});
    }
  };
  const std::vector<Range>& city = in.city;
  std::size_t cityAt = 0;
  // Sources: 0 ip2region, 1 registry, 2 geolocation, 3 AS, 4 the table's
  // blocks, 5 DB-IP's whole blocks; DB-IP's cities within each piece of
  // theirs.
  Sweep<6>({&in.region, &in.country, &in.located, &in.asn, &blocks, &coarse},
           [&](Key first, Key last, const std::array<std::uint32_t, 6>& v) {
             PieceEvidence e;
             e.family = in.family;
             if (v[0] != kNone) e.region = in.regionRecords[v[0]];
             e.registry = codeOf(v[1]);
             e.located = codeOf(v[2]);
             if (v[3] != kNone) {
               e.as = &in.asns[v[3]];
               e.op = &operators[v[3]];
               const auto it = registered.find(e.as->number);
               if (it != registered.end()) e.asHome = in.codes[it->second];
               const auto p = naming.asProvince.find(e.as->number);
               if (p != naming.asProvince.end()) e.asProvince = p->second;
               const auto c = naming.asCountry4.find(e.as->number);
               if (c != naming.asCountry4.end()) e.asCountry4 = c->second;
             }
             if (v[4] != kNone) e.block = naming.operators.blocks[v[4]].name;
             e.locatedCoarse = v[5] != kNone;
             while (cityAt < city.size() && city[cityAt].last < first) ++cityAt;
             std::size_t end = cityAt;
             while (end < city.size() && city[end].first <= last) ++end;
             const auto bare = end == cityAt ? std::nullopt : DecidePiece(e, naming);
             if (!bare) {
               emit(first, last, e);
             } else if (bare->iso == "CN") {
               // In mainland China each of DB-IP's networks is decided on its own
               // (DecideProvince).
               Key pos = first;
               for (std::size_t i = cityAt; i < end; ++i) {
                 const Key a = std::max(city[i].first, first);
                 const Key z = std::min(city[i].last, last);
                 if (a > pos) emit(pos, a - 1, e);
                 e.place = &places[city[i].value];
                 emit(a, z, e);
                 e.place = nullptr;
                 if (z == last) break;
                 pos = z + 1;
               }
               if (city[end - 1].last < last) emit(std::max(pos, city[end - 1].last + 1), last, e);
             } else {
               // Elsewhere DB-IP's networks are many times finer than the other
               // sources' ranges: the piece takes the state DB-IP gives nine in ten
               // of its addresses, and the city likewise, or none.
               std::unordered_map<std::string_view, double> byProvince, byCity;
               const PlaceNames* any = nullptr;
               for (std::size_t i = cityAt; i < end; ++i) {
                 const PlaceNames& p = places[city[i].value];
                 if (p.code != bare->iso || p.province.empty()) continue;
                 const double n =
                     static_cast<double>(std::min(city[i].last, last) - std::max(city[i].first, first)) + 1.0;
                 byProvince[p.province] += n;
                 if (!p.city.empty() && !p.fallback) byCity[p.city] += n;
                 any = &p;
               }
               const double least = 0.9 * (static_cast<double>(last - first) + 1.0);
               PlaceNames chosen;
               for (const auto& [province, n] : byProvince) {
                 if (n < least) continue;
                 chosen.code = any->code;
                 chosen.province = province;
                 // A city so named lies in one province: nine in ten for the city
                 // are nine in ten for its province.
                 for (const auto& [name, m] : byCity) {
                   if (m < least) continue;
                   chosen.city = name;
                   chosen.fallback = false;
                 }
               }
               if (!chosen.province.empty()) e.place = &chosen;
               emit(first, last, e);
             }
           });
  return out;
}

}  // namespace service::data::mkxdb
