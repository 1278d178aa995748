// SPDX-License-Identifier: Apache-2.0
#include "service/data/mkxdb.h"

#include <algorithm>
#include <array>
#include <cctype>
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

// Turns raw address lists into the bytes of an xdb file. The readers load ranges and names,
// Normalise makes each list sorted and disjoint, DeriveNaming votes names out of the overlaps in
// the IPv4 lists, Merge joins the lists into labelled segments, and BuildXdb lays those out.
// Ranges carry an index into regionRecords, codes or asns rather than text, so these tables must
// not be reordered once ranges refer to them. Sweep relies on normalised lists, and BuildXdb
// refuses segments that overlap or are unsorted.
Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::Make(path + ": cannot open");
  in.seekg(0, std::ios::end);
  // The position at the end is the byte count; a stream that cannot seek gives -1, refused before
  // it is used as a length.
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

// Splits one CSV line into fields; a quoted field may hold commas and "".
std::vector<std::string> SplitCsv(std::string_view line) {
  std::vector<std::string> out;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"') {
        // Two quotes inside a quoted field stand for one, so both are consumed here.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.push_back(std::move(field));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      field.clear();
    } else {
      field += c;
    }
  }
  // No comma follows the last field; a line ending in a comma yields a final empty one.
  out.push_back(std::move(field));
  return out;
}

// Calls fn(lineNumber, fields) per non-empty line; stops at the first error.
template <typename Fn>
Error ForEachCsvLine(std::string_view text, Fn fn) {
  std::size_t lineNo = 0;
  while (!text.empty()) {
    // Counted before blank lines are skipped, so errors name the line's real position in the text.
    ++lineNo;
    // Lines are cut before quotes are looked at, so a quoted field cannot span lines.
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (Error e = fn(lineNo, SplitCsv(line))) return e;
  }
  return Error();
}

// A record field for structure 3 layout: '|' cannot appear inside a field
// and an empty field is written "0".
std::string Field(std::string_view s) {
  if (s.empty()) return "0";
  std::string out(s);
  // Replacing the separator keeps the number of fields in the record: A|B is written A/B.
  std::replace(out.begin(), out.end(), '|', '/');
  return out;
}

constexpr std::string_view kChina = "中国";

}  // namespace

// Where two ranges overlap, the one starting earlier keeps its whole extent and the other loses
// its head: [1,10] and [5,20] become [1,10] and [11,20]. The stable sort lets the first one read
// win when both start at the same address.
void Normalise(std::vector<Range>& ranges) {
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.first < b.first; });
  std::vector<Range> out;
  out.reserve(ranges.size());
  for (Range r : ranges) {
    if (r.first > r.last) continue;
    if (!out.empty() && r.first <= out.back().last) {
      // A range lying wholly within what is kept is dropped: [5,6] after [1,10] disappears and
      // [1,10] is not split.
      if (r.last <= out.back().last) continue;
      // Cannot wrap, since r.last is greater than out.back().last here.
      r.first = out.back().last + 1;
    }
    out.push_back(r);
  }
  ranges = std::move(out);
}

// Reads the index of a v1 .db, whose 12-byte entries hold start, end and a packed data pointer,
// and appends ranges and records to v4. After an error, entries read before the bad one remain in
// v4, not yet normalised.
Error ReadIp2RegionDb(const std::string& path, FamilyInputs& v4) {
  auto bytes = ReadFile(path);
  if (!bytes) return bytes.error();
  const std::string& b = bytes.value();
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  if (b.size() < 8) return Error::Make(path + ": too short for a v1 .db");
  const std::uint32_t first = xdb::ReadU32(p);
  const std::uint32_t last = xdb::ReadU32(p + 4);
  // last is the offset of the last entry, not the end of the index, hence the 12 bytes required
  // after it and the inclusive loop below. It is compared with the size first, because the
  // unsigned subtraction would otherwise wrap.
  if (first > last || last > b.size() || b.size() - last < 12 || (last - first) % 12 != 0)
    return Error::Make(path + ": index offsets out of range");
  std::unordered_map<std::uint32_t, std::uint32_t> byPointer;
  for (std::size_t off = first; off <= last; off += 12) {
    const std::uint32_t start = xdb::ReadU32(p + off);
    const std::uint32_t end = xdb::ReadU32(p + off + 4);
    const std::uint32_t ptr = xdb::ReadU32(p + off + 8);
    // The top byte is the length and the lower three the file offset: 0x2F001234 means 47 bytes at
    // 0x1234.
    const std::uint32_t len = ptr >> 24;
    const std::uint32_t at = ptr & 0xffffffu;
    // The first four bytes are skipped as not part of the text, so a length below 4 would make len
    // - 4 wrap.
    if (len < 4 || at > b.size() || b.size() - at < len)
      return Error::Make(path + ": record out of range at index offset " + std::to_string(off));
    if (start > end) return Error::Make(path + ": inverted range at index offset " + std::to_string(off));
    // Entries with the same packed pointer share one record. The table's size before the append is
    // the index the new record will get.
    auto [it, fresh] = byPointer.try_emplace(ptr, static_cast<std::uint32_t>(v4.regionRecords.size()));
    if (fresh) v4.regionRecords.emplace_back(b.data() + at + 4, len - 4);
    v4.region.push_back(Range{start, end, it->second});
  }
  Normalise(v4.region);
  return Error();
}

// Appends each row's range to in.country, with its code's index in in.codes as the value. Fields
// after the third are ignored. Ranges are normalised only when every row has been accepted.
Error ParseCountryCsv(std::string_view text, const std::string& what, FamilyInputs& in) {
  std::unordered_map<std::string, std::uint32_t> index;
  // Seeded with the codes already held, so a further list for the same family reuses their
  // indexes.
  for (std::size_t i = 0; i < in.codes.size(); ++i) index.emplace(in.codes[i], static_cast<std::uint32_t>(i));
  Error e = ForEachCsvLine(text, [&](std::size_t lineNo, const std::vector<std::string>& f) {
    const auto bad = [&](const char* why) {
      return Error::Make(what + ":" + std::to_string(lineNo) + ": " + why);
    };
    if (f.size() < 3) return bad("expected start,end,country");
    const auto a = ParseKey(f[0], in.family);
    const auto z = ParseKey(f[1], in.family);
    // Both ends are inclusive, so equal ends make a valid range of one address.
    if (!a || !z || *a > *z) return bad("bad address range");
    std::string code = f[2];
    if (code.size() != 2 || !std::isupper(static_cast<unsigned char>(code[0])) ||
        !std::isupper(static_cast<unsigned char>(code[1])))
      return bad("bad country code");
    auto [it, fresh] = index.try_emplace(code, static_cast<std::uint32_t>(in.codes.size()));
    if (fresh) in.codes.push_back(code);
    in.country.push_back(Range{*a, *z, it->second});
    return Error();
  });
  if (e) return e;
  Normalise(in.country);
  return Error();
}

// Works like ParseCountryCsv, but a table entry is a number together with its organisation: a
// number listed under two names gets two entries in in.asns. DeriveNaming and Merge bring them
// together again by looking up the number.
Error ParseAsnCsv(std::string_view text, const std::string& what, FamilyInputs& in) {
  std::unordered_map<std::string, std::uint32_t> index;
  for (std::size_t i = 0; i < in.asns.size(); ++i)
    index.emplace(std::to_string(in.asns[i].number) + "," + in.asns[i].organisation, static_cast<std::uint32_t>(i));
  Error e = ForEachCsvLine(text, [&](std::size_t lineNo, const std::vector<std::string>& f) {
    const auto bad = [&](const char* why) {
      return Error::Make(what + ":" + std::to_string(lineNo) + ": " + why);
    };
    if (f.size() < 4) return bad("expected start,end,number,organisation");
    const auto a = ParseKey(f[0], in.family);
    const auto z = ParseKey(f[1], in.family);
    if (!a || !z || *a > *z) return bad("bad address range");
    if (f[2].empty() || f[2].size() > 10 || f[2].find_first_not_of("0123456789") != std::string::npos)
      return bad("bad AS number");
    // At most ten digits reach this point, so stoull cannot overflow; the next test limits the
    // value to 32 bits, letting 4294967295 through but not 4294967296.
    const unsigned long long number = std::stoull(f[2]);
    if (number > 0xffffffffull) return bad("bad AS number");
    // Organisation names are shown as they are, without control characters
    // or a soft hyphen left in them.
    std::string org;
    for (std::size_t i = 0; i < f[3].size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(f[3][i]);
      if (c < 0x20 || c == 0x7f) continue;
      // 0xc2 0xad is the soft hyphen in UTF-8. Both bytes are skipped, as one left alone would be
      // invalid UTF-8.
      if (c == 0xc2 && i + 1 < f[3].size() && static_cast<unsigned char>(f[3][i + 1]) == 0xad) {
        ++i;
        continue;
      }
      org += static_cast<char>(c);
    }
    // Built from the filtered name, so names that differ only in dropped characters share an
    // entry.
    std::string key = f[2] + "," + org;
    auto [it, fresh] = index.try_emplace(std::move(key), static_cast<std::uint32_t>(in.asns.size()));
    if (fresh) in.asns.push_back(AsnInfo{static_cast<std::uint32_t>(number), std::move(org)});
    in.asn.push_back(Range{*a, *z, it->second});
    return Error();
  });
  if (e) return e;
  Normalise(in.asn);
  return Error();
}

Error ReadCountryCsv(const std::string& path, FamilyInputs& in) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  return ParseCountryCsv(text.value(), path, in);
}

Error ReadAsnCsv(const std::string& path, FamilyInputs& in) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  return ParseAsnCsv(text.value(), path, in);
}

// Maps original to translated strings from a gettext catalogue. Two parallel tables hold a length
// and an offset per string, and entry i of one belongs to entry i of the other. The map holds
// copies, so it may outlive bytes.
Result<std::map<std::string, std::string>> ParseMo(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 20) return Error::Make("too short for a .mo catalogue");
  bool swap;
  if (xdb::ReadU32(p) == 0x950412deu) {
    swap = false;
  } else if (xdb::ReadU32(p) == 0xde120495u) {
    // The magic number with its bytes reversed: the catalogue was written in the other byte order,
    // so u32 swaps each number.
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
    // Divides the space left instead of multiplying count by 8, which could overflow 32 bits.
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

// Looks up each listed country's name in the catalogue and keys the translation by two-letter
// code. A country without a translation is left out; only an empty result is an error.
Result<std::map<std::string, std::string>> ReadIsoCodes(const std::string& jsonPath, const std::string& moPath) {
  auto json = ReadFile(jsonPath);
  if (!json) return json.error();
  auto mo = ReadFile(moPath);
  if (!mo) return mo.error();
  auto catalogue = ParseMo(mo.value());
  if (!catalogue) return Error::Make(moPath + ": " + catalogue.error().message());
  // The false turns exceptions off: malformed JSON gives a discarded value, tested next.
  const auto doc = nlohmann::json::parse(json.value(), nullptr, false);
  if (doc.is_discarded() || !doc.contains("3166-1") || !doc["3166-1"].is_array())
    return Error::Make(jsonPath + ": not the iso-codes list of countries");
  const auto& tr = catalogue.value();
  std::map<std::string, std::string> out;
  for (const auto& c : doc["3166-1"]) {
    if (!c.is_object() || !c.contains("alpha_2") || !c["alpha_2"].is_string()) continue;
    std::string name;
    // The common name is preferred; the other serves where that is absent or has no translation.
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

// Walks every elementary interval of up to three sources: the largest
// ranges over which no source's value changes. fn(first, last, values)
// is called for each interval at least one source covers.
template <typename Fn>
void Sweep(const std::array<const std::vector<Range>*, 3>& sources, Fn fn) {
  // The position in each source only moves forward, which is why the lists must be sorted and
  // disjoint.
  std::array<std::size_t, 3> at{0, 0, 0};
  bool started = false;
  Key pos = 0;
  for (;;) {
    bool remaining = false;
    Key nextStart = ~Key(0);
    for (std::size_t s = 0; s < 3; ++s) {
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
    std::array<std::uint32_t, 3> values{kNone, kNone, kNone};
    // The interval ends where a value may next change: at the end of a range covering pos, or just
    // before one that starts later. With [0,9] in one source and [5,20] in another, fn gets [0,4],
    // [5,9] and [10,20].
    Key bound = ~Key(0);
    for (std::size_t s = 0; s < 3; ++s) {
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
    // At the top of the key space bound + 1 would wrap to 0 and start the walk again.
    if (bound == ~Key(0)) return;
    pos = bound + 1;
  }
}

// Holds views only, so the text behind them must outlive it.
struct RegionFields {
  std::string_view country, province, city, isp;
};

// A record that cannot be split gives empty fields, which Merge treats like a record with no
// country.
RegionFields RegionOf(const std::string& record) {
  const auto f = SplitRecord(record, RecordLayout::kStructure2);
  if (!f) return {};
  return RegionFields{f->country, f->province, f->city, f->isp};
}

bool IsChinaCode(std::string_view code) {
  return code == "CN" || !ChinaRegionForCode(code).empty();
}

// Returns the key holding more than half of all votes: 6 of 10 wins, 5 of 10 does not. The strict
// test rules out ties, so map order cannot affect the result.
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

// Each interval of the sweep casts one vote, however many addresses it spans. Names start from
// isoNames and are overwritten where an ip2region name wins, so that Merge can test the two
// sources for agreement by comparing names.
Naming DeriveNaming(const FamilyInputs& v4, const std::map<std::string, std::string>& isoNames) {
  std::vector<std::map<std::string, std::size_t>> countryVotes(v4.codes.size());
  std::unordered_map<std::uint32_t, std::map<std::string, std::size_t>> ispVotes;
  Sweep({&v4.region, &v4.country, &v4.asn}, [&](Key, Key, const std::array<std::uint32_t, 3>& v) {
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
  // If 美国 overlaps US in 900 intervals and PR in 40, it belongs to US, and PR must take another
  // candidate or keep its ISO name. On equal votes the code with the lower index keeps the name.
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
    // Without a candidate the code keeps its name from isoNames, if it has one.
    if (best != nullptr) naming.countries[v4.codes[i]] = *best;
  }
  // Codes the country lists use outside ISO 3166-1, in ip2region's naming.
  naming.countries.try_emplace("XK", "科索沃");
  // try_emplace leaves a name found above in place, whereas the assignment below overrides it.
  naming.countries.try_emplace("AN", "安的列斯");
  // Hong Kong, Macao and Taiwan are regions of 中国 in ip2region's records.
  for (const char* code : {"CN", "HK", "MO", "TW"}) naming.countries[code] = std::string(kChina);
  for (const auto& [asn, votes] : ispVotes) {
    // An AS without a majority gets no entry, and Merge falls back to its organisation name.
    if (auto name = Majority(votes)) naming.ispByAsn.emplace(asn, *name);
  }
  return naming;
}

// Writes each interval as country|province|city|isp|iso. Where ip2region says China or names no
// country, its record leads; elsewhere the country list decides and ip2region adds detail. Sweep
// moves forward only, so the output has the order BuildXdb demands.
std::vector<Segment> Merge(const FamilyInputs& in, const Naming& naming) {
  std::vector<Segment> out;
  std::string record;
  const auto operatorOf = [&](std::uint32_t asn) -> std::string_view {
    if (asn == kNone) return {};
    const AsnInfo& info = in.asns[asn];
    const auto it = naming.ispByAsn.find(info.number);
    return it != naming.ispByAsn.end() ? std::string_view(it->second) : std::string_view(info.organisation);
  };
  Sweep({&in.region, &in.country, &in.asn}, [&](Key first, Key last, const std::array<std::uint32_t, 3>& v) {
    const RegionFields r = v[0] != kNone ? RegionOf(in.regionRecords[v[0]]) : RegionFields{};
    std::string_view country, province, city, isp, iso;
    if (v[0] != kNone && (r.country == kChina || r.country.empty())) {
      // ip2region knows China (and the reserved ranges) best.
      country = r.country;
      province = r.province;
      city = r.city;
      isp = r.isp.empty() ? operatorOf(v[2]) : r.isp;
      if (r.country == kChina) {
        iso = "CN";
        for (std::string_view code : {"HK", "MO", "TW"}) {
          // These regions appear as provinces of 中国 in the records, so their codes are recovered
          // from the province name; other provinces keep CN.
          if (r.province == ChinaRegionForCode(code)) iso = code;
        }
      }
    } else {
      if (v[1] != kNone) {
        iso = in.codes[v[1]];
        const auto it = naming.countries.find(in.codes[v[1]]);
        country = it != naming.countries.end() ? std::string_view(it->second) : std::string_view();
        province = ChinaRegionForCode(iso);
      } else {
        country = r.country;
      }
      // ip2region's province and city belong to the country it names, so they are used only when
      // that is the country shown. With no country-list entry, country was taken from r and agrees
      // unless empty.
      const bool agrees = v[0] != kNone && r.country == country && !country.empty();
      if (agrees) {
        province = r.province;
        city = r.city;
      }
      isp = operatorOf(v[2]);
      // The record's ISP wins when the countries agree; otherwise it only fills a gap left by the
      // AS list.
      if (!r.isp.empty() && (agrees || isp.empty())) isp = r.isp;
    }
    // iso is not tested: a code without a name or any other field makes no segment and leaves a
    // gap.
    if (country.empty() && province.empty() && city.empty() && isp.empty()) return;
    record.clear();
    for (std::string_view f : {country, province, city, isp, iso}) {
      // Field never returns an empty string, so record is empty only before the first field and
      // unknown fields keep their place, as in 美国|0|0|0|US.
      if (!record.empty()) record += '|';
      record += Field(f);
    }
    // Sweep also cuts where a source changes without altering the text; such neighbours are joined
    // again, unless a gap lies between them.
    if (!out.empty() && out.back().last + 1 == first && out.back().record == record) {
      out.back().last = last;
    } else {
      out.push_back(Segment{first, last, record});
    }
  });
  return out;
}

// The file is header, vector index, region strings, then entries. Strings are placed first because
// each entry stores its string's offset and the entries begin where the strings end.
Result<std::string> BuildXdb(int family, std::uint32_t created, const std::vector<Segment>& segments) {
  if (family != 4 && family != 6) return Error::Make("family must be 4 or 6");
  const Key maxKey = family == 4 ? Key(0xffffffffu) : ~Key(0);
  const int shift = family == 4 ? 16 : 112;  // the bits below the two-byte prefix
  const std::size_t entrySize = xdb::EntrySize(family);

  // Region strings, each stored once.
  std::string regions;
  // Keys view the segments' own records, which stay put; views into regions would dangle as it
  // grows.
  std::unordered_map<std::string_view, std::pair<std::uint32_t, std::uint16_t>> placed;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> where(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (s.first > s.last || s.last > maxKey) return Error::Make("segment outside the address family");
    if (i > 0 && s.first <= segments[i - 1].last) return Error::Make("segments overlap or are not sorted");
    // An entry stores the record's length in 16 bits.
    if (s.record.empty() || s.record.size() > 0xffff) return Error::Make("record empty or too long");
    auto it = placed.find(s.record);
    if (it == placed.end()) {
      // Narrowing needs no test here: entries follow all the strings, so strings reaching past 32
      // bits fail the offset test on entries below.
      const std::uint32_t at = static_cast<std::uint32_t>(xdb::kRegionOffset + regions.size());
      regions += s.record;
      it = placed.emplace(s.record, std::make_pair(at, static_cast<std::uint16_t>(s.record.size()))).first;
    }
    where[i] = it->second;
  }

  // Entries, cut at two-byte prefixes.
  std::string entries;
  const std::size_t firstEntry = xdb::kRegionOffset + regions.size();
  // A cell holds the offset of its prefix's first entry and the offset just past its last. Zero
  // can mark an empty cell because entries start after the header and index.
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
          // IPv6 addresses are stored highest byte first: b = 0 shifts by 120 bits, b = 15 by
          // none.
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
      // Leaves before z + 1 is computed, which would wrap at the top of the IPv6 space.
      if (z == segments[i].last) break;
      a = z + 1;
    }
  }
  // The header needs a first and a last entry to point at.
  if (entries.empty()) return Error::Make("no segments to write");

  std::string file(xdb::kRegionOffset, '\0');
  auto* h = reinterpret_cast<unsigned char*>(file.data());
  xdb::PutU16(h + xdb::kHdrStructure, 3);
  xdb::PutU16(h + xdb::kHdrPolicy, xdb::kIndexPolicyVector);
  xdb::PutU32(h + xdb::kHdrCreated, created);
  xdb::PutU32(h + xdb::kHdrFirst, static_cast<std::uint32_t>(firstEntry));
  // The offset of the last entry itself, not of the end of the entries.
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
