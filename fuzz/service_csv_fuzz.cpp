// SPDX-License-Identifier: Apache-2.0
// The converter's CSV readers under libFuzzer: the country lists and the AS
// list, in both families. Besides crashes and sanitizer reports it stops on:
//   - an error that does not name the input and a line;
//   - a list, once read, that is not sorted, overlaps itself, holds an
//     inverted range or, for IPv4, a key past 32 bits;
//   - a range whose value names no country code or AS it read, a country
//     code that is not two capital letters, an AS name with a control
//     character or a soft hyphen, or more ranges than lines;
//   - a second reading of the same text, into inputs that hold the first,
//     that changes what the first one read or names values twice.
//
// Input: byte 0 picks the family (bit 0: IPv6) and the list (bits 1-2:
// registry countries, geolocation countries, AS); the rest is the CSV text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "service/data/mkxdb_inputs.h"
#include "service/data/mkxdb_read.h"

namespace {

namespace mk = service::data::mkxdb;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "csv fuzz: %s\n  %s\n", what, detail.c_str());
  std::abort();
}

enum class List { kRegistry, kGeolocation, kAsn };

const std::vector<mk::Range>& listOf(const mk::FamilyInputs& in, List list) {
  return list == List::kRegistry ? in.country : list == List::kGeolocation ? in.located : in.asn;
}

pelkora::Error read(std::string_view text, List list, mk::FamilyInputs& in) {
  if (list == List::kAsn) return mk::ParseAsnCsv(text, "input.csv", in);
  return mk::ParseCountryCsv(text, "input.csv",
                             list == List::kRegistry ? mk::CountryKind::kRegistry : mk::CountryKind::kGeolocation, in);
}

void checkRead(const mk::FamilyInputs& in, List list, std::size_t lines) {
  const std::vector<mk::Range>& ranges = listOf(in, list);
  const std::size_t values = list == List::kAsn ? in.asns.size() : in.codes.size();
  if (ranges.size() > lines) fail("more ranges than lines", std::to_string(ranges.size()));
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const mk::Range& r = ranges[i];
    if (r.first > r.last) fail("an inverted range", std::to_string(i));
    if (in.family == 4 && r.last > 0xffffffffu) fail("an IPv4 key past 32 bits", std::to_string(i));
    if (i > 0 && r.first <= ranges[i - 1].last) fail("ranges out of order or overlapping", std::to_string(i));
    if (r.value >= values) fail("a range's value names nothing read", std::to_string(r.value));
  }
  std::set<std::string> codes;
  for (const std::string& c : in.codes) {
    if (c.size() != 2 || c[0] < 'A' || c[0] > 'Z' || c[1] < 'A' || c[1] > 'Z') fail("a bad country code", c);
    if (!codes.insert(c).second) fail("a country code named twice", c);
  }
  std::set<std::pair<std::uint32_t, std::string>> asns;
  for (const mk::AsnInfo& a : in.asns) {
    if (!asns.insert({a.number, a.organisation}).second) fail("an AS named twice", std::to_string(a.number));
    // The pages show the name as it is.
    for (std::size_t i = 0; i < a.organisation.size(); ++i) {
      const auto c = static_cast<unsigned char>(a.organisation[i]);
      if (c < 0x20 || c == 0x7f ||
          (c == 0xc2 && i + 1 < a.organisation.size() && static_cast<unsigned char>(a.organisation[i + 1]) == 0xad)) {
        fail("an AS name keeps a control character or a soft hyphen", a.organisation);
      }
    }
  }
}

bool sameRanges(const std::vector<mk::Range>& a, const std::vector<mk::Range>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].first != b[i].first || a[i].last != b[i].last || a[i].value != b[i].value) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int family = (data[0] & 1) != 0 ? 6 : 4;
  const List list = static_cast<List>(((data[0] >> 1) & 3) % 3);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t lines = 0;
  for (std::size_t at = 0; at <= text.size(); ++lines) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  ++lines;

  mk::FamilyInputs in;
  in.family = family;
  if (pelkora::Error e = read(text, list, in)) {
    // "input.csv:LINE: why"
    const std::string& m = e.message();
    const std::size_t colon = m.find(':', 10);
    const bool named = m.rfind("input.csv:", 0) == 0 && colon != std::string::npos && colon > 10 &&
                       m.find_first_not_of("0123456789", 10) == colon;
    if (!named) fail("an error that does not name the input and a line", m);
    return 0;
  }
  checkRead(in, list, lines);

  // Reading the same text again, into the same inputs, must find every value
  // it names already there.
  mk::FamilyInputs again = in;
  const std::size_t codes = in.codes.size();
  const std::size_t asns = in.asns.size();
  if (list == List::kRegistry) again.country.clear();
  if (list == List::kGeolocation) again.located.clear();
  if (list == List::kAsn) again.asn.clear();
  if (pelkora::Error e = read(text, list, again)) fail("a second reading failed", e.message());
  if (again.codes.size() != codes || again.asns.size() != asns) fail("a second reading named new values", "");
  if (!sameRanges(listOf(again, list), listOf(in, list))) fail("a second reading read other ranges", "");
  return 0;
}
