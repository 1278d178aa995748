// SPDX-License-Identifier: Apache-2.0
#include "service/data/mkxdb_read.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>

#include "address/address.h"
#include "service/data/region.h"
#include "service/data/xdb.h"

namespace service::data::mkxdb {
namespace {

using pelkora::Error;
using pelkora::Result;

// Returns the file's bytes exactly as stored: the .db and .mo parsers index them by offset, so
// binary mode must not translate anything. The size comes from seeking to the end, where a failed
// tellg gives -1. An empty file is no error here and yields an empty string.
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
    const auto a = pelkora::ParseIPv4(text);
    if (!a) return std::nullopt;
    // The bytes are widened before shifting: as a promoted int, a first byte of 128 or more
    // shifted by 24 would not fit in 31 bits.
    return Key{static_cast<std::uint32_t>((*a)[0]) << 24 | static_cast<std::uint32_t>((*a)[1]) << 16 |
               static_cast<std::uint32_t>((*a)[2]) << 8 | (*a)[3]};
  }
  const auto a = pelkora::ParseIPv6(text);
  if (!a) return std::nullopt;
  Key k = 0;
  for (const auto b : *a) k = k << 8 | b;
  return k;
}

// Splits CSV lines into fields; a quoted field may hold commas and "". The
// fields view the line, or for a quoted field, a buffer of the splitter's,
// so they last until the next line is split. The buffers are a deque: one
// added for a later field must not move those that earlier fields view.
class CsvSplitter {
 public:
  // Walks the line with i, one field per turn of the loop: `a,"b,c",` gives "a", "b,c" and an
  // empty third field. An empty line gives one empty field. The returned vector is reused, so the
  // next call overwrites it along with the quoted text.
  const std::vector<std::string_view>& Split(std::string_view line) {
    fields_.clear();
    std::size_t n = 0;
    std::size_t i = 0;
    for (;;) {
      if (i < line.size() && line[i] == '"') {
        // A quoted field: up to the closing quote, "" standing for one.
        if (unquoted_.size() <= n) unquoted_.resize(n + 1);
        // The buffer is picked by field number, so two quoted fields of one line cannot share one.
        // Its old text is cleared and its capacity kept for later lines.
        std::string& field = unquoted_[n];
        field.clear();
        // A quote left open takes the rest of the line, commas included. It cannot reach into the
        // next line, because ForEachCsvLine cuts the text at newlines first.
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
        // `"ab"cd` therefore reads as abcd. After an unclosed quote, i is already at the line's
        // end and this appends nothing.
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
      // A comma at the very end announces one more, empty field: "a,b," has three. Callers that
      // check the number of fields count it.
      if (i == line.size()) {
        fields_.emplace_back();
        break;
      }
    }
    return fields_;
  }

 private:
  std::vector<std::string_view> fields_;
  std::deque<std::string> unquoted_;
};

// Calls fn(lineNumber, fields) per non-empty line; stops at the first error.
template <typename Fn>
Error ForEachCsvLine(std::string_view text, Fn fn) {
  // One splitter serves the whole text, so the fields passed to fn are views that last for that
  // call; a callback must copy what it keeps.
  CsvSplitter splitter;
  std::size_t lineNo = 0;
  while (!text.empty()) {
    // Counted before empty lines are skipped, so that the number in an error message is the line's
    // place in the file.
    ++lineNo;
    const std::size_t nl = text.find('\n');
    // Without a newline, nl is npos and the substring is all that remains, so a last line lacking
    // its newline is still read.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (Error e = fn(lineNo, splitter.Split(line))) return e;
  }
  return Error();
}

}  // namespace

// Leaves the ranges sorted by first address and disjoint, giving a contested address to the range
// that starts earlier. [1,10]A, [5,20]B, [6,8]C become [1,10]A, [11,20]B: B loses its head and C,
// wholly covered, disappears. Adjacent ranges with equal values are not joined.
void Normalise(std::vector<Range>& ranges) {
  // The sort is stable so that, of two ranges with the same first address, the one listed earlier
  // keeps the overlap. A plain sort could pick either.
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  std::vector<Range> out;
  out.reserve(ranges.size());
  for (Range r : ranges) {
    if (r.first > r.last) continue;
    if (!out.empty() && r.first <= out.back().last) {
      if (r.last <= out.back().last) continue;
      // This cannot wrap: r.last is greater than the previous last here, so the previous last is
      // not the largest key.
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
  // `last` is the offset of the final entry itself, hence the 12 bytes required after it. It is
  // compared with the size before the subtraction, which would otherwise wrap. The multiple of 12
  // makes the loop land exactly on `last`.
  if (first > last || last > b.size() || b.size() - last < 12 || (last - first) % 12 != 0)
    return Error::Make(path + ": index offsets out of range");
  std::unordered_map<std::uint32_t, std::uint32_t> byPointer;
  // The offset is a size_t, so on a 64-bit build stepping past a `last` near the top of 32 bits
  // ends the loop instead of wrapping to the start.
  for (std::size_t off = first; off <= last; off += 12) {
    const std::uint32_t start = xdb::ReadU32(p + off);
    const std::uint32_t end = xdb::ReadU32(p + off + 4);
    const std::uint32_t ptr = xdb::ReadU32(p + off + 8);
    // The pointer packs a length in its top byte and a file offset in the low 24 bits: 0x1E000100
    // is 30 bytes at offset 256. The first four bytes are not part of the text, so 26 bytes from
    // offset 260 are kept, and a length below 4 is refused.
    const std::uint32_t len = ptr >> 24;
    const std::uint32_t at = ptr & 0xffffffu;
    if (len < 4 || at > b.size() || b.size() - at < len)
      return Error::Make(path + ": record out of range at index offset " + std::to_string(off));
    if (start > end) return Error::Make(path + ": inverted range at index offset " + std::to_string(off));
    // Entries with the same pointer share one stored record. The index is taken from the size
    // before the record is appended, which makes it the new record's position.
    auto [it, fresh] = byPointer.try_emplace(ptr, static_cast<std::uint32_t>(v4.regionRecords.size()));
    if (fresh) v4.regionRecords.emplace_back(b.data() + at + 4, len - 4);
    v4.region.push_back(Range{start, end, it->second});
  }
  Normalise(v4.region);
  return Error();
}

// Appends the ranges of one list and stores for each an index into in.codes. Both kinds of list
// use that one table, so equal indices mean equal countries across them. Columns after the third
// are ignored. The first bad line ends the parse, leaving the earlier ranges appended but not
// normalised.
Error ParseCountryCsv(std::string_view text, const std::string& what, CountryKind kind, FamilyInputs& in) {
  // Codes are two capital letters: index them directly.
  std::array<std::uint32_t, 26 * 26> index;
  index.fill(kNone);
  // Maps CN to 2 * 26 + 13 = 65 and ZZ to 675, the last slot. It checks nothing: a code must be
  // known to be two capitals before it gets here, and that includes the codes already in in.codes.
  const auto slot = [](std::string_view code) { return (code[0] - 'A') * 26 + (code[1] - 'A'); };
  // Codes added by an earlier call keep their indices, since ranges already stored refer to them.
  for (std::size_t i = 0; i < in.codes.size(); ++i) index[slot(in.codes[i])] = static_cast<std::uint32_t>(i);
  std::vector<Range>& into = kind == CountryKind::kRegistry ? in.country : in.located;
  Error e = ForEachCsvLine(text, [&](std::size_t lineNo, const std::vector<std::string_view>& f) {
    const auto bad = [&](const char* why) { return Error::Make(what + ":" + std::to_string(lineNo) + ": " + why); };
    if (f.size() < 3) return bad("expected start,end,country");
    const auto a = ParseKey(f[0], in.family);
    const auto z = ParseKey(f[1], in.family);
    if (!a || !z || *a > *z) return bad("bad address range");
    const std::string_view code = f[2];
    if (code.size() != 2 || code[0] < 'A' || code[0] > 'Z' || code[1] < 'A' || code[1] > 'Z')
      return bad("bad country code");
    // A reference, so that assigning the new index below also fills the lookup table for later
    // lines.
    std::uint32_t& at = index[slot(code)];
    if (at == kNone) {
      at = static_cast<std::uint32_t>(in.codes.size());
      in.codes.emplace_back(code);
    }
    into.push_back(Range{*a, *z, at});
    return Error();
  });
  if (e) return e;
  // Covers the whole list, so ranges from an earlier call for the same kind come first in the
  // sort's input and win ties at the same start.
  Normalise(into);
  return Error();
}

// Stores each range with an index into in.asns, where an entry is a pair of number and
// organisation. A number that appears under two names therefore has two entries, and code that
// wants one per AS must group by number.
Error ParseAsnCsv(std::string_view text, const std::string& what, FamilyInputs& in) {
  std::unordered_map<std::string, std::uint32_t> index;
  std::string key;
  // Builds the key in a shared buffer to save allocations, so the reference is good until the next
  // call. The number holds no comma, so the first comma ends it and two different pairs cannot
  // give the same key.
  const auto keyOf = [&key](std::string_view number, std::string_view org) -> const std::string& {
    key.assign(number);
    key += ',';
    key += org;
    return key;
  };
  // Entries from an earlier call are indexed first, so that parsing a second list reuses them
  // instead of adding duplicates.
  for (std::size_t i = 0; i < in.asns.size(); ++i)
    index.emplace(keyOf(std::to_string(in.asns[i].number), in.asns[i].organisation), static_cast<std::uint32_t>(i));
  std::string org;
  Error e = ForEachCsvLine(text, [&](std::size_t lineNo, const std::vector<std::string_view>& f) {
    const auto bad = [&](const char* why) { return Error::Make(what + ":" + std::to_string(lineNo) + ": " + why); };
    if (f.size() < 4) return bad("expected start,end,number,organisation");
    const auto a = ParseKey(f[0], in.family);
    const auto z = ParseKey(f[1], in.family);
    if (!a || !z || *a > *z) return bad("bad address range");
    std::uint32_t number = 0;
    const auto [end, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), number);
    // The number must fill the field and fit 32 bits: parsing "12x" stops before the end, and
    // "4294967296" is reported as out of range.
    if (f[2].empty() || ec != std::errc() || end != f[2].data() + f[2].size() || f[2][0] == '+' || f[2][0] == '-')
      return bad("bad AS number");
    // Organisation names are shown as they are, without control characters
    // or a soft hyphen left in them.
    org.clear();
    const std::string_view raw = f[3];
    // U+00AD is C2 AD, also where a control character stood between them.
    for (const char ch : raw) {
      // Where plain char is signed, a UTF-8 byte of 0x80 or more would compare as negative and be
      // dropped as a control character.
      const unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c == 0x7f) continue;
      // The lead byte C2 was already copied when AD arrives, so it has to be taken back. AD inside
      // another character stays: 字 is E5 AD 97, and E5 is not C2.
      if (c == 0xad && !org.empty() && static_cast<unsigned char>(org.back()) == 0xc2) {
        org.pop_back();
        continue;
      }
      org += ch;
    }
    // Neighbouring lines mostly name the same AS.
    std::uint32_t at;
    // Compares with the range added last, in file order, and so avoids building a key for a run of
    // lines of the same AS. This relies on the ranges being normalised after the loop, not during
    // it.
    if (!in.asn.empty() && in.asns[in.asn.back().value].number == number &&
        in.asns[in.asn.back().value].organisation == org) {
      at = in.asn.back().value;
    } else {
      // Keyed by the number's value: "012" and "12" are one AS.
      auto [it, fresh] =
          index.try_emplace(keyOf(std::to_string(number), org), static_cast<std::uint32_t>(in.asns.size()));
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

// Reads a gettext catalogue into a map from English text to translation. A .mo file may be in
// either byte order, which the magic number reveals; its two tables of length and offset run in
// parallel, entry i of one translating entry i of the other.
Result<std::map<std::string, std::string>> ParseMo(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // The header words read below end at byte 20. The u32 helper has no bounds check, so this test
  // and the table test must come before its use.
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
  // An entry takes 8 bytes. Dividing the remaining room by 8, instead of multiplying the count,
  // keeps a huge count from overflowing and passing.
  const auto tableFits = [&](std::uint32_t at) { return at <= bytes.size() && (bytes.size() - at) / 8 >= count; };
  if (!tableFits(origTable) || !tableFits(transTable)) return Error::Make(".mo string table out of range");
  std::map<std::string, std::string> out;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto str = [&](std::uint32_t table) -> std::optional<std::string_view> {
      const std::uint32_t len = u32(table + 8 * i);
      const std::uint32_t at = u32(table + 8 * i + 4);
      // The offset is tested first, so the subtraction cannot wrap. A string that ends exactly at
      // the end of the file is accepted.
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

namespace {

// One list of iso-codes (`list` in its JSON file, e.g. "3166-1") with the
// zh_CN catalogue that translates its English names.
struct IsoList {
  nlohmann::json doc;
  std::map<std::string, std::string> tr;
};

// On success the document is an object holding `list` as an array. Callers index it through a
// const reference, where nlohmann's operator[] requires the key to exist, so this check must stay
// ahead of them.
Result<IsoList> readIsoList(const std::string& jsonPath, const std::string& moPath, const char* list,
                            std::string_view what) {
  auto json = ReadFile(jsonPath);
  if (!json) return json.error();
  auto mo = ReadFile(moPath);
  if (!mo) return mo.error();
  auto catalogue = ParseMo(mo.value());
  if (!catalogue) return Error::Make(moPath + ": " + catalogue.error().message());
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // test must catch.
  IsoList out{nlohmann::json::parse(json.value(), nullptr, false), std::move(catalogue).value()};
  if (out.doc.is_discarded() || !out.doc.contains(list) || !out.doc[list].is_array())
    return Error::Make(jsonPath + ": not the iso-codes list of " + std::string(what));
  return out;
}

}  // namespace

// Maps alpha-2 codes to Chinese names by looking the English names up in the catalogue. A country
// without a translation is left out, not given its English name.
Result<std::map<std::string, std::string>> ReadIsoCodes(const std::string& jsonPath, const std::string& moPath) {
  auto iso = readIsoList(jsonPath, moPath, "3166-1", "countries");
  if (!iso) return iso.error();
  const auto& doc = iso.value().doc;
  const auto& tr = iso.value().tr;
  std::map<std::string, std::string> out;
  for (const auto& c : doc["3166-1"]) {
    if (!c.is_object() || !c.contains("alpha_2") || !c["alpha_2"].is_string()) continue;
    std::string name;
    // The common name is preferred. If it is absent or has no translation, the loop goes on to the
    // formal name.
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

// Gives spellings of one name a common key: "Saint-Étienne" and "saint etienne" both become
// "saintetienne". Keys and lookups must both pass through it, so changing a rule here changes
// which names match throughout the tables.
std::string FoldName(std::string_view name) {
  // Latin-1 Supplement and Latin Extended-A letters (U+00C0 to U+017F) by
  // their base letter; '.' for a character without one.
  static constexpr std::string_view kLatin1 =
      "aaaaaaaceeeeiiiidnooooo.ouuuuyts"   // U+00C0..U+00DF
      "aaaaaaaceeeeiiiidnooooo.ouuuuyty";  // U+00E0..U+00FF
  // Indexed by code point minus 0x100, one letter per position, so inserting or removing a letter
  // would shift the letters after it.
  static constexpr std::string_view kExtendedA =
      "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkklllllll"   // U+0100..U+013F
      "lllnnnnnnnnnoooooooorrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";  // U+0140..U+017F
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (c == ' ' || c == '-' || c == '\'' || c == '.' || c == ',') continue;
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    if ((c & 0xe0) == 0xc0 && i + 1 < name.size()) {
      // Joins five bits of the lead byte with six of the next: Ł is C5 81, giving 0x141, position
      // 65 of the second table, an 'l'. "Łódź" thus folds to "lodz".
      const unsigned cp = (c & 0x1fu) << 6 | (static_cast<unsigned char>(name[i + 1]) & 0x3fu);
      char base = 0;
      if (cp >= 0xc0 && cp < 0x100) base = kLatin1[cp - 0xc0];
      if (cp >= 0x100 && cp < 0x100 + kExtendedA.size()) base = kExtendedA[cp - 0x100];
      if (base != 0 && base != '.') {
        out += base;
        ++i;
        continue;
      }
    }
    // Bytes of longer sequences arrive here one at a time, so Chinese characters come through
    // unchanged and a Chinese name can serve as a key.
    out += static_cast<char>(c);  // other text as it is
  }
  return out;
}

namespace {

// Returns a view into the same text. A carriage return is stripped at the end, which lets the
// tables have CRLF line ends.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Calls fn(lineNumber, line) for each line that is not empty or a comment.
template <typename Fn>
Error ForEachTableLine(std::string_view text, Fn fn) {
  std::size_t lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const std::size_t nl = text.find('\n');
    const std::string_view line = Trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Tested after trimming, so an indented '#' also starts a comment. A '#' later in a line is
    // ordinary text.
    if (line.empty() || line[0] == '#') continue;
    if (Error e = fn(lineNo, line)) return e;
  }
  return Error();
}

}  // namespace

// Parses lines of a key and a name, where the key's form decides which part of the table the line
// fills. A wrong line fails the whole table.
Result<OperatorTable> ParseOperators(std::string_view text, const std::string& what) {
  OperatorTable table;
  Error e = ForEachTableLine(text, [&](std::size_t lineNo, std::string_view line) {
    const auto bad = [&](const char* why) { return Error::Make(what + ":" + std::to_string(lineNo) + ": " + why); };
    // Splits at the last blank, so a key may contain spaces but a name may not: "=OLD NAME NEW" is
    // the key "=OLD NAME" with the name "NEW".
    const std::size_t space = line.find_last_of(" \t");
    if (space == std::string_view::npos) return bad("expected a key and a name");
    const std::string_view key = Trim(line.substr(0, space));
    const std::string name(line.substr(space + 1));
    // A '|' is refused in a name because it separates the fields of the record text.
    if (key.size() < 2 || name.empty() || name.find('|') != std::string::npos) return bad("expected a key and a name");
    if (key.substr(0, 2) == "AS") {
      std::uint32_t number = 0;
      const auto [end, ec] = std::from_chars(key.data() + 2, key.data() + key.size(), number);
      if (ec != std::errc() || end != key.data() + key.size() || key.size() == 2) return bad("bad AS number");
      if (!table.byAsn.emplace(number, name).second) return bad("AS listed twice");
      table.names.insert(name);
    } else if (key[0] == '~') {
      const std::string folded = FoldName(key.substr(1));
      if (folded.empty()) return bad("empty organisation text");
      table.byName.emplace_back(folded, name);
      table.names.insert(name);
    } else if (key[0] == '=') {
      table.aliases.emplace(std::string(key.substr(1)), name);
      table.names.insert(name);
    } else if (key == "*cloud") {
      // Marks a name as a cloud without adding it to table.names; another line has to do that.
      table.clouds.insert(name);
    } else if (const std::size_t slash = key.find('/'); slash != std::string_view::npos) {
      BlockName block;
      // A colon before or after the slash marks IPv6, and the family then decides how the address
      // is parsed and how long the prefix may be.
      block.family = key.find(':') != std::string_view::npos ? 6 : 4;
      const int width = block.family == 4 ? 32 : 128;
      const auto at = ParseKey(key.substr(0, slash), block.family);
      int length = -1;
      const std::string_view bits = key.substr(slash + 1);
      const auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), length);
      // Length 0 is refused, which also keeps the shift below under 128, the point where it would
      // be undefined for a 128-bit key.
      if (!at || ec != std::errc() || end != bits.data() + bits.size() || bits.empty() || length < 1 || length > width)
        return bad("bad address block");
      const Key host = length == width ? Key(0) : (Key(1) << (width - length)) - 1;
      if ((*at & host) != 0) return bad("address block with host bits set");
      block.first = *at;
      block.last = *at | host;
      block.name = name;
      // Two closed ranges overlap when each begins no later than the other ends. Refusing overlaps
      // means an address has at most one block name; families are compared too, since equal keys
      // mean different addresses in IPv4 and IPv6.
      for (const BlockName& b : table.blocks) {
        if (b.family == block.family && b.first <= block.last && block.first <= b.last) return bad("blocks overlap");
      }
      table.blocks.push_back(std::move(block));
      table.names.insert(name);
    } else {
      return bad("a key is AS<number>, ~TEXT, =NAME, *cloud or ADDRESS/LENGTH");
    }
    return Error();
  });
  if (e) return e;
  std::sort(table.blocks.begin(), table.blocks.end(), [](const BlockName& a, const BlockName& b) {
    return a.family != b.family ? a.family < b.family : a.first < b.first;
  });
  return table;
}

Result<OperatorTable> ReadOperators(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  return ParseOperators(text.value(), path);
}

// Reads name|city|capital|English names, the last separated by semicolons. The capital and the
// English names are folded, so text compared with them must go through FoldName as well.
Result<ProvinceTable> ParseProvinces(std::string_view text, const std::string& what) {
  ProvinceTable table;
  Error e = ForEachTableLine(text, [&](std::size_t lineNo, std::string_view line) {
    const auto bad = [&](const char* why) { return Error::Make(what + ":" + std::to_string(lineNo) + ": " + why); };
    std::vector<std::string_view> f;
    for (std::size_t at = 0;;) {
      const std::size_t bar = line.find('|', at);
      f.push_back(Trim(line.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at)));
      if (bar == std::string_view::npos) break;
      at = bar + 1;
    }
    if (f.size() != 4 || f[0].empty() || f[1].empty() || f[2].empty() || f[3].empty())
      return bad("expected name|city|capital|English names");
    // Provinces are referred to by position, which stays valid while the vector grows and when the
    // table is returned.
    const std::size_t index = table.all.size();
    table.all.push_back(Province{std::string(f[0]), f[1] == "-" ? std::string() : std::string(f[1]), FoldName(f[2])});
    // An English name must be unique across the table, and a trailing semicolon counts as an empty
    // name and is an error.
    for (std::size_t at = 0;;) {
      const std::size_t semi = f[3].find(';', at);
      const std::string english =
          FoldName(f[3].substr(at, semi == std::string_view::npos ? std::string_view::npos : semi - at));
      if (english.empty() || !table.byEnglish.emplace(english, index).second)
        return bad("English name empty or listed twice");
      if (semi == std::string_view::npos) break;
      at = semi + 1;
    }
    return Error();
  });
  if (e) return e;
  return table;
}

Result<ProvinceTable> ReadProvinces(const std::string& path) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  return ParseProvinces(text.value(), path);
}

namespace {

// The last characters of Chinese division names that only say what kind of
// division it is: 州, 省, 都, 道, 府, 县, 区, 市.
constexpr std::string_view kDesignations[] = {"州", "省", "都", "道", "府", "县", "区", "市"};

}  // namespace

// Builds the "CC|name" map that FindState searches. A division can be found by its folded listed
// name, by its English name when the second catalogue is given, by its Chinese name, and by a
// shortened Chinese form if no other division of the country shares it.
Result<std::map<std::string, std::string>> ReadIsoSubdivisions(const std::string& jsonPath, const std::string& moPath,
                                                               const std::string& enMoPath) {
  auto iso = readIsoList(jsonPath, moPath, "3166-2", "subdivisions");
  if (!iso) return iso.error();
  std::map<std::string, std::string> english;
  if (!enMoPath.empty()) {
    auto mo = ReadFile(enMoPath);
    if (!mo) return mo.error();
    auto catalogue = ParseMo(mo.value());
    if (!catalogue) return Error::Make(enMoPath + ": " + catalogue.error().message());
    english = std::move(catalogue).value();
  }
  const auto& doc = iso.value().doc;
  const auto& tr = iso.value().tr;
  std::map<std::string, std::string> out;
  // Short Chinese forms, and how many divisions of a country each could name.
  std::map<std::string, std::pair<std::string, int>> shortForms;
  for (const auto& s : doc["3166-2"]) {
    if (!s.is_object() || !s.contains("code") || !s["code"].is_string() || !s.contains("name") ||
        !s["name"].is_string())
      continue;
    const std::string code = s["code"].get<std::string>();
    // First-level divisions only: those without a parent.
    if (code.size() < 4 || code[2] != '-' || s.contains("parent")) continue;
    const std::string name = s["name"].get<std::string>();
    const auto it = tr.find(name);
    // A translation equal to the source name supplies no Chinese name, so the division is skipped.
    if (it == tr.end() || it->second.empty() || it->second == name) continue;
    const std::string cc = code.substr(0, 2) + "|";
    const std::string& zh = it->second;
    out.emplace(cc + FoldName(name), zh);
    if (const auto en = english.find(name); en != english.end() && !en->second.empty())
      out.emplace(cc + FoldName(en->second), zh);
    // Lets a name that is already Chinese be looked up as well: FindState folds its argument, and
    // folding leaves Chinese characters alone.
    out.emplace(cc + zh, zh);
    for (std::string_view d : kDesignations) {
      // Sizes are in bytes, three per Chinese character here, so at least two characters must
      // remain: 巴伐利亚州 shortens to 巴伐利亚, but a two-character name keeps its ending.
      if (zh.size() > d.size() + 3 && std::string_view(zh).substr(zh.size() - d.size()) == d) {
        auto [form, fresh] = shortForms.try_emplace(cc + zh.substr(0, zh.size() - d.size()), zh, 0);
        ++form->second.second;
      }
    }
  }
  // Added after the loop, so a short form cannot displace a full name, as emplace keeps the
  // existing key. If two divisions shorten to the same form the count is 2 and neither gets it.
  for (const auto& [key, form] : shortForms) {
    if (form.second == 1) out.emplace(key, form.first);
  }
  if (out.empty()) return Error::Make(jsonPath + ": no Chinese subdivision names found");
  return out;
}

// Adds further English spellings for divisions already in `states`, so it must run after that map
// is filled. A line whose iso-codes name is not found is skipped without an error, and an existing
// key keeps its value.
Error AddStateNames(std::string_view text, const std::string& what, std::map<std::string, std::string>& states) {
  return ForEachTableLine(text, [&](std::size_t lineNo, std::string_view line) {
    const std::size_t a = line.find('|');
    // Exactly two bars are required. With no first bar, b is npos as well, so one test covers both
    // cases.
    const std::size_t b = a == std::string_view::npos ? a : line.find('|', a + 1);
    if (b == std::string_view::npos || line.find('|', b + 1) != std::string_view::npos)
      return Error::Make(what + ":" + std::to_string(lineNo) + ": expected code|English name|iso-codes' name");
    const std::string_view code = Trim(line.substr(0, a));
    const std::string_view english = Trim(line.substr(a + 1, b - a - 1));
    const std::string_view iso = Trim(line.substr(b + 1));
    if (code.size() != 2 || english.empty() || iso.empty())
      return Error::Make(what + ":" + std::to_string(lineNo) + ": expected code|English name|iso-codes' name");
    const std::string cc = std::string(code) + "|";
    if (const auto it = states.find(cc + FoldName(iso)); it != states.end()) {
      const std::string zh = it->second;
      states.emplace(cc + FoldName(english), zh);
    }
    return Error();
  });
}

Error ReadStateNames(const std::string& path, std::map<std::string, std::string>& states) {
  auto text = ReadFile(path);
  if (!text) return text.error();
  return AddStateNames(text.value(), path, states);
}

// Tries the folded name as it is, then without a leading phrase, then without a trailing word; a
// prefix and a suffix are not removed together. The result points into `states` and lasts as long
// as that entry; nullptr means no match.
const std::string* FindState(const std::map<std::string, std::string>& states, std::string_view code,
                             std::string_view name) {
  if (name.empty()) return nullptr;
  std::string key(code);
  key += '|';
  const std::size_t at = key.size();
  key += FoldName(name);
  if (const auto it = states.find(key); it != states.end()) return &it->second;
  // English words around a division's name, folded.
  static constexpr std::string_view kPrefixes[] = {
      "stateof", "cityof", "freeandhanseaticcityof", "freehanseaticcityof", "citystate", "provinceof", "regionof"};
  static constexpr std::string_view kSuffixes[] = {
      "province", "region",     "governorate", "county",       "oblast", "division",    "department",
      "district", "prefecture", "state",       "municipality", "city",   "voivodeship", "autonomousregion"};
  // Copied out because key is rebuilt for each attempt, cut back to "CC|" and given a new ending.
  const std::string folded = key.substr(at);
  for (std::string_view p : kPrefixes) {
    if (folded.size() > p.size() && folded.compare(0, p.size(), p) == 0) {
      key.resize(at);
      key += folded.substr(p.size());
      if (const auto it = states.find(key); it != states.end()) return &it->second;
    }
  }
  for (std::string_view sfx : kSuffixes) {
    // A miss does not end the search: for "xautonomousregion", removing "region" leaves
    // "xautonomous", and if that is unknown the later entry "autonomousregion" still gets to try
    // "x". The size test keeps a name that is nothing but the suffix from becoming empty.
    if (folded.size() > sfx.size() && folded.compare(folded.size() - sfx.size(), sfx.size(), sfx) == 0) {
      key.resize(at);
      key += folded.substr(0, folded.size() - sfx.size());
      if (const auto it = states.find(key); it != states.end()) return &it->second;
    }
  }
  return nullptr;
}

}  // namespace service::data::mkxdb
