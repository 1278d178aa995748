// SPDX-License-Identifier: Apache-2.0
#include "service/data/mkxdb.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>

#include "ipquery/address.h"
#include "service/data/region.h"
#include "service/data/xdb.h"

namespace service::data::mkxdb {
namespace {

using pelkora::Error;
using pelkora::Result;

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::Make(path + ": cannot open");
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return Error::Make(path + ": cannot read");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return Error::Make(path + ": read error");
  return bytes;
}

std::optional<Key> ParseKey(std::string_view text, int family) {
  if (family == 4) {
    const auto a = ipquery::internal::parseIPv4(text);
    if (!a) return std::nullopt;
    return Key{static_cast<std::uint32_t>((*a)[0]) << 24 | static_cast<std::uint32_t>((*a)[1]) << 16 |
               static_cast<std::uint32_t>((*a)[2]) << 8 | (*a)[3]};
  }
  const auto a = ipquery::internal::parseIPv6(text);
  if (!a) return std::nullopt;
  Key k = 0;
  for (const auto b : *a) k = k << 8 | b;
  return k;
}

// Splits CSV lines into fields; a quoted field may hold commas and "". The
// fields view the line, or for a quoted field with "" inside, a buffer of
// the splitter's, so they last until the next line is split.
class CsvSplitter {
 public:
  const std::vector<std::string_view>& Split(std::string_view line) {
    fields_.clear();
    std::size_t n = 0;
    std::size_t i = 0;
    for (;;) {
      if (i < line.size() && line[i] == '"') {
        // A quoted field: up to the closing quote, "" standing for one.
        if (unquoted_.size() <= n) unquoted_.resize(n + 1);
        std::string& field = unquoted_[n];
        field.clear();
        for (++i; i < line.size(); ++i) {
          if (line[i] != '"') {
            field += line[i];
          } else if (i + 1 < line.size() && line[i + 1] == '"') {
            field += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        }
        // Text between the closing quote and the comma belongs to the field.
        const std::size_t comma = std::min(line.find(',', i), line.size());
        field.append(line.substr(i, comma - i));
        fields_.push_back(field);
        i = comma;
      } else {
        const std::size_t comma = std::min(line.find(',', i), line.size());
        fields_.push_back(line.substr(i, comma - i));
        i = comma;
      }
      ++n;
      if (i >= line.size()) break;
      ++i;  // the comma
      if (i == line.size()) {
        fields_.emplace_back();
        break;
      }
    }
    return fields_;
  }

 private:
  std::vector<std::string_view> fields_;
  std::vector<std::string> unquoted_;
};

// Calls fn(lineNumber, fields) per non-empty line; stops at the first error.
template <typename Fn>
Error ForEachCsvLine(std::string_view text, Fn fn) {
  CsvSplitter splitter;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (Error e = fn(lineNo, splitter.Split(line))) return e;
  }
  return Error();
}

// A record field for structure 3 layout: '|' cannot appear inside a field
// and an empty field is written "0".
std::string Field(std::string_view s) {
  if (s.empty()) return "0";
  std::string out(s);
  std::replace(out.begin(), out.end(), '|', '/');
  return out;
}

constexpr std::string_view kChina = "中国";

}  // namespace

void Normalise(std::vector<Range>& ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.first < b.first; });
  std::vector<Range> out;
  out.reserve(ranges.size());
  for (Range r : ranges) {
    if (r.first > r.last) continue;
    if (!out.empty() && r.first <= out.back().last) {
      if (r.last <= out.back().last) continue;
      r.first = out.back().last + 1;
    }
    out.push_back(r);
  }
  ranges = std::move(out);
}

Error ReadIp2RegionDb(const std::string& path, FamilyInputs& v4) {
  auto bytes = ReadFile(path);
  if (!bytes) return bytes.error();
  const std::string& b = bytes.value();
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  if (b.size() < 8) return Error::Make(path + ": too short for a v1 .db");
  const std::uint32_t first = xdb::ReadU32(p);
  const std::uint32_t last = xdb::ReadU32(p + 4);
  if (first > last || last > b.size() || b.size() - last < 12 || (last - first) % 12 != 0)
    return Error::Make(path + ": index offsets out of range");
  std::unordered_map<std::uint32_t, std::uint32_t> byPointer;
  for (std::size_t off = first; off <= last; off += 12) {
    const std::uint32_t start = xdb::ReadU32(p + off);
    const std::uint32_t end = xdb::ReadU32(p + off + 4);
    const std::uint32_t ptr = xdb::ReadU32(p + off + 8);
    const std::uint32_t len = ptr >> 24;
    const std::uint32_t at = ptr & 0xffffffu;
    if (len < 4 || at > b.size() || b.size() - at < len)
      return Error::Make(path + ": record out of range at index offset " + std::to_string(off));
    if (start > end) return Error::Make(path + ": inverted range at index offset " + std::to_string(off));
    auto [it, fresh] = byPointer.try_emplace(ptr, static_cast<std::uint32_t>(v4.regionRecords.size()));
    if (fresh) v4.regionRecords.emplace_back(b.data() + at + 4, len - 4);
    v4.region.push_back(Range{start, end, it->second});
  }
  Normalise(v4.region);
  return Error();
}

Error ParseCountryCsv(std::string_view text, const std::string& what, CountryKind kind, FamilyInputs& in) {
  // Codes are two capital letters: index them directly.
  std::array<std::uint32_t, 26 * 26> index;
  index.fill(kNone);
  const auto slot = [](std::string_view code) { return (code[0] - 'A') * 26 + (code[1] - 'A'); };
  for (std::size_t i = 0; i < in.codes.size(); ++i) index[slot(in.codes[i])] = static_cast<std::uint32_t>(i);
  std::vector<Range>& into = kind == CountryKind::kRegistry ? in.country : in.located;
  Error e = ForEachCsvLine(text, [&](std::size_t lineNo, const std::vector<std::string_view>& f) {
    const auto bad = [&](const char* why) {
      return Error::Make(what + ":" + std::to_string(lineNo) + ": " + why);
    };
    if (f.size() < 3) return bad("expected start,end,country");
    const auto a = ParseKey(f[0], in.family);
    const auto z = ParseKey(f[1], in.family);
    if (!a || !z || *a > *z) return bad("bad address range");
    const std::string_view code = f[2];
    if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z')
      return bad("bad country code");
    std::uint32_t& at = index[slot(code)];
    if (at == kNone) {
      at = static_cast<std::uint32_t>(in.codes.size());
      in.codes.emplace_back(code);
    }
    into.push_back(Range{*a, *z, at});
    return Error();
  });
  if (e) return e;
  Normalise(into);
  return Error();
}

Error ParseAsnCsv(std::string_view text, const std::string& what, FamilyInputs& in) {
  std::unordered_map<std::string, std::uint32_t> index;
  std::string key;
  const auto keyOf = [&key](std::string_view number, std::string_view org) -> const std::string& {
    key.assign(number);
    key += ',';
    key += org;
    return key;
  };
  for (std::size_t i = 0; i < in.asns.size(); ++i)
    index.emplace(keyOf(std::to_string(in.asns[i].number), in.asns[i].organisation), static_cast<std::uint32_t>(i));
  std::string org;
  Error e = ForEachCsvLine(text, [&](std::size_t lineNo, const std::vector<std::string_view>& f) {
    const auto bad = [&](const char* why) {
      return Error::Make(what + ":" + std::to_string(lineNo) + ": " + why);
    };
    if (f.size() < 4) return bad("expected start,end,number,organisation");
    const auto a = ParseKey(f[0], in.family);
    const auto z = ParseKey(f[1], in.family);
    if (!a || !z || *a > *z) return bad("bad address range");
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), number);
    if (f[2].empty() || ec != std::errc() || end != f[2].data() + f[2].size() || f[2][0] == '+' || f[2][0] == '-')
      return bad("bad AS number");
    // Organisation names are shown as they are, without control characters
    // or a soft hyphen left in them.
    org.clear();
    const std::string_view raw = f[3];
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(raw[i]);
      if (c < 0x20 || c == 0x7f) continue;
      if (c == 0xc2 && i + 1 < raw.size() && static_cast<unsigned char>(raw[i + 1]) == 0xad) {
        ++i;
        continue;
      }
      org += static_cast<char>(c);
    }
    // Neighbouring lines mostly name the same AS.
    std::uint32_t at;
    if (!in.asn.empty() && in.asns[in.asn.back().value].number == number &&
        in.asns[in.asn.back().value].organisation == org) {
      at = in.asn.back().value;
    } else {
      auto [it, fresh] = index.try_emplace(keyOf(f[2], org), static_cast<std::uint32_t>(in.asns.size()));
      if (fresh) in.asns.push_back(AsnInfo{number, org});
      at = it->second;
    }
    in.asn.push_back(Range{*a, *z, at});
    return Error();
  });
  if (e) return e;
  Normalise(in.asn);
  return Error();
}

Error ReadCountryCsv(const std::string& path, CountryKind kind, FamilyInputs& in) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  return ParseCountryCsv(text.value(), path, kind, in);
}

Error ReadAsnCsv(const std::string& path, FamilyInputs& in) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  return ParseAsnCsv(text.value(), path, in);
}

Result<std::map<std::string, std::string>> ParseMo(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 20) return Error::Make("too short for a .mo catalogue");
  bool swap;
  if (xdb::ReadU32(p) == 0x950412deu) {
    swap = false;
  } else if (xdb::ReadU32(p) == 0xde120495u) {
    swap = true;
  } else {
    return Error::Make("not a .mo catalogue (bad magic)");
  }
  const auto u32 = [&](std::size_t at) {
    const std::uint32_t v = xdb::ReadU32(p + at);
    return swap ? __builtin_bswap32(v) : v;
  };
  const std::uint32_t count = u32(8);
  const std::uint32_t origTable = u32(12);
  const std::uint32_t transTable = u32(16);
  const auto tableFits = [&](std::uint32_t at) {
    return at <= bytes.size() && (bytes.size() - at) / 8 >= count;
  };
  if (!tableFits(origTable) || !tableFits(transTable)) return Error::Make(".mo string table out of range");
  std::map<std::string, std::string> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto str = [&](std::uint32_t table) -> std::optional<std::string_view> {
      const std::uint32_t len = u32(table + 8 * i);
      const std::uint32_t at = u32(table + 8 * i + 4);
      if (at > bytes.size() || bytes.size() - at < len) return std::nullopt;
      return bytes.substr(at, len);
    };
    const auto id = str(origTable);
    const auto tr = str(transTable);
    if (!id || !tr) return Error::Make(".mo string out of range");
    if (id->empty()) continue;  // the catalogue's own header
    // Plural forms are separated by NUL; the first is the singular.
    out.emplace(std::string(id->substr(0, id->find('\0'))), std::string(tr->substr(0, tr->find('\0'))));
  }
  return out;
}

Result<std::map<std::string, std::string>> ReadIsoCodes(const std::string& jsonPath, const std::string& moPath) {
  auto json = ReadFile(jsonPath);
  if (!json) return json.error();
  auto mo = ReadFile(moPath);
  if (!mo) return mo.error();
  auto catalogue = ParseMo(mo.value());
  if (!catalogue) return Error::Make(moPath + ": " + catalogue.error().message());
  const auto doc = nlohmann::json::parse(json.value(), nullptr, false);
  if (doc.is_discarded() || !doc.contains("3166-1") || !doc["3166-1"].is_array())
    return Error::Make(jsonPath + ": not the iso-codes list of countries");
  const auto& tr = catalogue.value();
  std::map<std::string, std::string> out;
  for (const auto& c : doc["3166-1"]) {
    if (!c.is_object() || !c.contains("alpha_2") || !c["alpha_2"].is_string()) continue;
    std::string name;
    for (const char* key : {"common_name", "name"}) {
      if (!c.contains(key) || !c[key].is_string()) continue;
      const auto it = tr.find(c[key].get<std::string>());
      if (it != tr.end() && !it->second.empty()) {
        name = it->second;
        break;
      }
    }
    if (!name.empty()) out.emplace(c["alpha_2"].get<std::string>(), std::move(name));
  }
  if (out.empty()) return Error::Make(jsonPath + ": no Chinese country names found");
  return out;
}

namespace {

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

RegionFields RegionOf(const std::string& record) {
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

std::vector<Segment> Merge(const FamilyInputs& in, const Naming& naming) {
  std::vector<Segment> out;
  std::string record;
  const auto registered = RegisteredCountries(in);
  const auto codeOf = [&](std::uint32_t v) { return v == kNone ? std::string_view() : std::string_view(in.codes[v]); };
  const auto homeOf = [&](std::uint32_t asn) -> std::string_view {
    if (asn == kNone) return {};
    const auto it = registered.find(in.asns[asn].number);
    return it == registered.end() ? std::string_view() : std::string_view(in.codes[it->second]);
  };
  const auto operatorOf = [&](std::uint32_t asn) -> std::string_view {
    if (asn == kNone) return {};
    const AsnInfo& info = in.asns[asn];
    const auto it = naming.ispByAsn.find(info.number);
    return it != naming.ispByAsn.end() ? std::string_view(it->second) : std::string_view(info.organisation);
  };
  // Sources: 0 ip2region, 1 registry, 2 geolocation, 3 AS.
  Sweep<4>({&in.region, &in.country, &in.located, &in.asn},
           [&](Key first, Key last, const std::array<std::uint32_t, 4>& v) {
    const RegionFields r = v[0] != kNone ? RegionOf(in.regionRecords[v[0]]) : RegionFields{};
    const bool reserved = v[0] != kNone && r.country.empty();
    // ip2region's Chinese records are geolocation too, and the most
    // detailed there is: its code for them.
    std::string_view regionCode;
    if (v[0] != kNone && r.country == kChina) {
      regionCode = "CN";
      for (std::string_view code : {"HK", "MO", "TW"}) {
        if (r.province == ChinaRegionForCode(code)) regionCode = code;
      }
    }
    const std::string_view located = codeOf(v[2]);
    const std::string_view registry = codeOf(v[1]);

    bool useRegion = reserved;
    std::string_view iso;
    if (!regionCode.empty() && (located.empty() || located == regionCode)) {
      useRegion = true;
    } else if (!regionCode.empty()) {
      // DB-IP places the range outside ip2region's Chinese region. Where
      // the announcing AS is registered in China, or the registry places the
      // range there, ip2region's record holds (China here takes in Hong
      // Kong, Macao and Taiwan, as ip2region's records do); otherwise the
      // range has moved since ip2region's data was made.
      useRegion = IsChinaCode(homeOf(v[3])) || IsChinaCode(registry);
      if (!useRegion) iso = located;
    } else if (!reserved) {
      iso = !located.empty() ? located : registry;
    }

    std::string_view country, province, city, isp;
    if (useRegion) {
      country = r.country;
      province = r.province;
      city = r.city;
      isp = r.isp.empty() ? operatorOf(v[3]) : r.isp;
      iso = regionCode;
    } else {
      if (!iso.empty()) {
        const auto it = naming.countries.find(std::string(iso));
        country = it != naming.countries.end() ? std::string_view(it->second) : std::string_view();
        province = ChinaRegionForCode(iso);
      } else {
        country = r.country;
      }
      // ip2region's place names hold where it names the same country (its
      // Chinese records that lost to DB-IP never do).
      const bool agrees = v[0] != kNone && regionCode.empty() && r.country == country && !country.empty();
      if (agrees) {
        province = r.province;
        city = r.city;
      }
      isp = operatorOf(v[3]);
      if (!r.isp.empty() && (agrees || (isp.empty() && regionCode.empty()))) isp = r.isp;
    }
    if (country.empty() && province.empty() && city.empty() && isp.empty()) return;
    record.clear();
    for (std::string_view f : {country, province, city, isp, iso}) {
      if (!record.empty()) record += '|';
      record += Field(f);
    }
    record += '|';
    record += v[3] != kNone ? std::to_string(in.asns[v[3]].number) : "0";
    record += '|';
    record += Field(v[3] != kNone ? std::string_view(in.asns[v[3]].organisation) : std::string_view());
    if (!out.empty() && out.back().last + 1 == first && out.back().record == record) {
      out.back().last = last;
    } else {
      out.push_back(Segment{first, last, record});
    }
  });
  return out;
}

Result<std::string> BuildXdb(int family, std::uint32_t created, const std::vector<Segment>& segments) {
  if (family != 4 && family != 6) return Error::Make("family must be 4 or 6");
  const Key maxKey = family == 4 ? Key(0xffffffffu) : ~Key(0);
  const int shift = family == 4 ? 16 : 112;  // the bits below the two-byte prefix
  const std::size_t entrySize = xdb::EntrySize(family);

  // Region strings, each stored once.
  std::string regions;
  std::unordered_map<std::string_view, std::pair<std::uint32_t, std::uint16_t>> placed;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> where(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (s.first > s.last || s.last > maxKey) return Error::Make("segment outside the address family");
    if (i > 0 && s.first <= segments[i - 1].last) return Error::Make("segments overlap or are not sorted");
    if (s.record.empty() || s.record.size() > 0xffff) return Error::Make("record empty or too long");
    auto it = placed.find(s.record);
    if (it == placed.end()) {
      const std::uint32_t at = static_cast<std::uint32_t>(xdb::kRegionOffset + regions.size());
      regions += s.record;
      it = placed.emplace(s.record, std::make_pair(at, static_cast<std::uint16_t>(s.record.size()))).first;
    }
    where[i] = it->second;
  }

  // Entries, cut at two-byte prefixes.
  std::string entries;
  const std::size_t firstEntry = xdb::kRegionOffset + regions.size();
  std::vector<std::array<std::uint32_t, 2>> cells(xdb::kVectorCells, {0u, 0u});
  unsigned char e[xdb::kEntrySizeV6];
  for (std::size_t i = 0; i < segments.size(); ++i) {
    Key a = segments[i].first;
    for (;;) {
      const std::size_t prefix = static_cast<std::size_t>(a >> shift);
      const Key blockEnd = (Key(prefix) << shift) | ((Key(1) << shift) - 1);
      const Key z = std::min(segments[i].last, blockEnd);
      if (family == 4) {
        xdb::PutU32(e, static_cast<std::uint32_t>(a));
        xdb::PutU32(e + 4, static_cast<std::uint32_t>(z));
        xdb::PutU16(e + 8, where[i].second);
        xdb::PutU32(e + 10, where[i].first);
      } else {
        for (int b = 0; b < 16; ++b) {
          e[b] = static_cast<unsigned char>(a >> (8 * (15 - b)));
          e[16 + b] = static_cast<unsigned char>(z >> (8 * (15 - b)));
        }
        xdb::PutU16(e + 32, where[i].second);
        xdb::PutU32(e + 34, where[i].first);
      }
      const std::size_t at = firstEntry + entries.size();
      if (at + entrySize > 0xffffffffu) return Error::Make("data too large for 32-bit offsets");
      if (cells[prefix][0] == 0) cells[prefix][0] = static_cast<std::uint32_t>(at);
      cells[prefix][1] = static_cast<std::uint32_t>(at + entrySize);
      entries.append(reinterpret_cast<const char*>(e), entrySize);
      if (z == segments[i].last) break;
      a = z + 1;
    }
  }
  if (entries.empty()) return Error::Make("no segments to write");

  std::string file(xdb::kRegionOffset, '\0');
  auto* h = reinterpret_cast<unsigned char*>(file.data());
  xdb::PutU16(h + xdb::kHdrStructure, 3);
  xdb::PutU16(h + xdb::kHdrPolicy, xdb::kIndexPolicyVector);
  xdb::PutU32(h + xdb::kHdrCreated, created);
  xdb::PutU32(h + xdb::kHdrFirst, static_cast<std::uint32_t>(firstEntry));
  xdb::PutU32(h + xdb::kHdrLast, static_cast<std::uint32_t>(firstEntry + entries.size() - entrySize));
  xdb::PutU16(h + xdb::kHdrIpVersion, static_cast<std::uint16_t>(family));
  xdb::PutU16(h + xdb::kHdrPointerBytes, xdb::kPointerBytes);
  for (std::size_t c = 0; c < xdb::kVectorCells; ++c) {
    xdb::PutU32(h + xdb::kVectorOffset + c * xdb::kCellSize, cells[c][0]);
    xdb::PutU32(h + xdb::kVectorOffset + c * xdb::kCellSize + 4, cells[c][1]);
  }
  file += regions;
  file += entries;
  return file;
}

}  // namespace service::data::mkxdb
