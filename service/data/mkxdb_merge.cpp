// SPDX-License-Identifier: Apache-2.0
#include "service/data/mkxdb_merge.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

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

bool IsChinaCode(std::string_view code) {
  return code == "CN" || !ChinaRegionForCode(code).empty();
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
    if (v[2] != kNone && !r.isp.empty() && r.country == kChina) ++ispVotes[v4.asns[v[2]].number][std::string(r.isp)];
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
  for (const auto& [asn, votes] : ispVotes) {
    if (auto name = Majority(votes)) naming.ispByAsn.emplace(asn, *name);
  }
  return naming;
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

std::optional<PieceRecord> DecidePiece(const PieceEvidence& e, const Naming& naming) {
  const RegionFields r = e.region ? RegionOf(*e.region) : RegionFields{};
  const bool reserved = e.region && r.country.empty();
  const auto operatorOf = [&]() -> std::string_view {
    if (e.as == nullptr) return {};
    const auto it = naming.ispByAsn.find(e.as->number);
    return it != naming.ispByAsn.end() ? std::string_view(it->second) : std::string_view(e.as->organisation);
  };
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
  }

  PieceRecord out;
  if (useRegion) {
    out.country = r.country;
    out.province = r.province;
    out.city = r.city;
    out.isp = r.isp.empty() ? operatorOf() : r.isp;
    out.iso = regionCode;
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
    if (agrees) {
      out.province = r.province;
      out.city = r.city;
    }
    out.isp = operatorOf();
    if (!r.isp.empty() && (agrees || (out.isp.empty() && regionCode.empty()))) out.isp = r.isp;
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
  // Sources: 0 ip2region, 1 registry, 2 geolocation, 3 AS.
  Sweep<4>({&in.region, &in.country, &in.located, &in.asn},
           [&](Key first, Key last, const std::array<std::uint32_t, 4>& v) {
    PieceEvidence e;
    if (v[0] != kNone) e.region = in.regionRecords[v[0]];
    e.registry = codeOf(v[1]);
    e.located = codeOf(v[2]);
    if (v[3] != kNone) {
      e.as = &in.asns[v[3]];
      const auto it = registered.find(e.as->number);
      if (it != registered.end()) e.asHome = in.codes[it->second];
    }
    const auto piece = DecidePiece(e, naming);
    if (!piece) return;
    std::string record = RecordText(*piece);
    if (!out.empty() && out.back().last + 1 == first && out.back().record == record) {
      out.back().last = last;
    } else {
      out.push_back(Segment{first, last, std::move(record)});
    }
  });
  return out;
}

}  // namespace service::data::mkxdb
