// SPDX-License-Identifier: Apache-2.0
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "address/address.h"
#include "service/data/database.h"
#include "service/data/mkxdb.h"
#include "service/data/region.h"
#include "service/data/xdb.h"
#include "tests/service/data/reference_reader.h"

namespace service::data {
namespace {

namespace fs = std::filesystem;
namespace mk = mkxdb;
using ::testing::HasSubstr;

// A fresh directory for each object, removed with everything in it when the object goes. Pass it
// by reference, as OpenOk does: a copy's destructor would remove the directory while the other
// object still uses it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template has to be a writable
    // string, and the path is taken from it only after the call.
    std::string tmpl = (fs::temp_directory_path() / "pelkora-data-test.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through the code instead of throwing, which
    // a destructor must not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  void Write(const std::string& name, const std::string& bytes) const {
    // Truncating lets a test write the same name twice, as the sources.json test does. Binary mode
    // keeps the bytes as given, since most of the files written here are binary images.
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

 private:
  fs::path path_;
};

// An address that does not parse is recorded as a test failure, and the all-zero address is
// returned so that the caller can go on. IPv4 text comes back in the 16-byte mapped form, with its
// four bytes at positions 12 to 15, where V4 reads them.
pelkora::Address16 Addr(std::string_view text) {
  const auto a = pelkora::ParseAddress(text);
  if (!a) ADD_FAILURE() << "bad address in test: " << text;
  return a.value_or(pelkora::Address16{});
}

mk::Key V4(std::string_view text) {
  const auto a = Addr(text);
  return mk::Key{static_cast<std::uint32_t>(a[12]) << 24 | static_cast<std::uint32_t>(a[13]) << 16 |
                 static_cast<std::uint32_t>(a[14]) << 8 | a[15]};
}

// Folds all sixteen bytes into one 128-bit key, most significant first. It is not interchangeable
// with V4: IPv4 text passed here would keep the ::ffff prefix in its key, while the IPv4 inputs
// are keyed by the bare 32-bit number.
mk::Key V6(std::string_view text) {
  mk::Key k = 0;
  for (const auto b : Addr(text)) k = k << 8 | b;
  return k;
}

// One row of a lookup table. When found is false the text fields are not compared, so rows for
// absent addresses leave them empty.
struct Expect {
  const char* address;
  bool found;
  const char* country;
  const char* province;
  const char* city;
  const char* isp;  // nullptr: any
};

// Checks each row against Lookup, then checks LookupView against Lookup's answer. A failed ASSERT
// leaves this helper and skips the remaining rows, but the calling test carries on, so statements
// after the call still run.
void CheckLookups(const Database& db, const std::vector<Expect>& table) {
  for (const Expect& e : table) {
    SCOPED_TRACE(e.address);
    const auto got = db.Lookup(Addr(e.address));
    // Presence has to match before the value is dereferenced. An expected miss then ends the row
    // at the next line.
    ASSERT_EQ(got.has_value(), e.found);
    if (!got) continue;
    EXPECT_EQ(got->country, e.country);
    EXPECT_EQ(got->province, e.province);
    EXPECT_EQ(got->city, e.city);
    if (e.isp != nullptr) {
      EXPECT_EQ(got->isp, e.isp);
    }
    const auto view = db.LookupView(Addr(e.address));
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->country, got->country);
    EXPECT_EQ(view->isp, got->isp);
  }
}

// Small inputs in the packages' own formats: ip2region ranges, the country
// lists and the AS lists, for both families.
struct Fixture {
  // The inputs are filled first and naming is derived from v4 afterwards, so the constructor's
  // order matters. The IPv6 file uses the same naming, which is how a name learned from IPv4
  // records reaches an IPv6 range.
  mk::FamilyInputs v4, v6;
  mk::Naming naming;

  Fixture() {
    v4.family = 4;
    v6.family = 6;
    // The fields are country, area, province, city and ISP, with "0" for an empty one. The third
    // member of each range below is an index into this list, so reordering the records changes
    // what the ranges say.
    v4.regionRecords = {"中国|0|江苏省|南京市|电信", "美国|0|加利福尼亚|0|Level3", "0|0|0|内网IP|内网IP",
                        "韩国|0|0|0|0", "中国|0|香港|0|电讯盈科"};
    v4.region = {{V4("1.0.0.0"), V4("1.0.0.255"), 0},     {V4("1.0.1.0"), V4("1.0.1.255"), 0},
                 {V4("8.0.0.0"), V4("8.255.255.255"), 1}, {V4("10.0.0.0"), V4("10.255.255.255"), 2},
                 {V4("2.0.0.0"), V4("2.0.255.255"), 3},   {V4("2.1.0.0"), V4("2.1.0.255"), 4}};
    mk::Normalise(v4.region);
    Check(
        mk::ParseCountryCsv("1.0.0.0,1.0.1.255,CN\n"
                            "2.0.0.0,2.0.255.255,KR\r\n"
                            "2.1.0.0,2.1.0.255,HK\n"
                            "8.0.0.0,8.0.127.255,US\n"
                            "8.0.128.0,8.0.128.255,JP\n"
                            "8.1.0.0,8.1.255.255,US\n"
                            "9.0.0.0,9.0.0.255,AQ\n",
                            "v4 countries", mk::CountryKind::kRegistry, v4));
    // Doubled quotes inside a quoted field stand for one quote, so the last name reads: Level 3,
    // "Parent" LLC. Its commas must not split the line into more fields.
    Check(
        mk::ParseAsnCsv("1.0.0.0,1.0.1.255,4134,CHINANET-BACKBONE\n"
                        "2.0.0.0,2.0.255.255,4766,\"Korea Telecom\"\n"
                        "8.0.0.0,8.0.255.255,3356,\"Level 3, \"\"Parent\"\" LLC\"\n",
                        "v4 AS", v4));
    Check(
        mk::ParseCountryCsv("240e::,240e:ff:ffff:ffff:ffff:ffff:ffff:ffff,CN\n"
                            "2001:db8::,2001:db8::ffff,HK\n"
                            "2400::,2401:ffff:ffff:ffff:ffff:ffff:ffff:ffff,KR\n",
                            "v6 countries", mk::CountryKind::kRegistry, v6));
    // AS 4134 appears here as well as in the IPv4 list. There are no ip2region records for IPv6,
    // so the expected 电信 for 240e::1 can come only from the name learned for that number in IPv4.
    Check(
        mk::ParseAsnCsv("240e::,240e:ff:ffff:ffff:ffff:ffff:ffff:ffff,4134,CHINANET-BACKBONE\n"
                        "2400::,2400::ffff,9999,Example Networks\n",
                        "v6 AS", v6));
    // KR is offered as 大韩民国, but ip2region's own record calls the country 韩国, and that is the name
    // the tests expect. AQ has no ip2region record, so the name given here stands.
    naming = mk::DeriveNaming(v4, {{"AQ", "南极洲"}, {"JP", "日本"}, {"KR", "大韩民国"}, {"US", "美国"}});
    // As ReadIsoSubdivisions lists California.
    naming.states = {
        {"US|california", "加利福尼亚州"}, {"US|加利福尼亚州", "加利福尼亚州"}, {"US|加利福尼亚", "加利福尼亚州"}};
  }
  // GoogleTest's fatal assertions return from the enclosing function and cannot be used in a
  // constructor, so the check sits in a void function. An Error converts to true when something
  // went wrong. Being static, it also serves tests that build their inputs without a Fixture.
  static void Check(const pelkora::Error& e) { ASSERT_FALSE(e) << e.message(); }

  // Merges one family's sources and encodes the result as a complete xdb image. The fixed creation
  // time is read back through CreatedV4 and CreatedV6. If building fails, the test is marked
  // failed and an empty string is returned, so no value is read from a failed result.
  std::string File(int family) const {
    auto file = mk::BuildXdb(family, 1700000000, mk::Merge(family == 4 ? v4 : v6, naming));
    EXPECT_TRUE(file.ok()) << file.error().message();
    return file.ok() ? file.value() : std::string();
  }
};

// Returns null after recording the failure, because a fatal assertion is not possible in a
// function that returns a value. Callers therefore assert the pointer before they use it.
std::shared_ptr<const Database> OpenOk(const TempDir& dir) {
  auto db = Database::Open(dir.str());
  EXPECT_TRUE(db.ok()) << db.error().message();
  return db.ok() ? db.value() : nullptr;
}

TEST(ConverterTest, MergesTheSourcesFieldByField) {
  const Fixture f;
  // Country names follow ip2region where it names a code, iso-codes elsewhere;
  // AS numbers take ip2region's ISP name.
  EXPECT_EQ(f.naming.countries.at("KR"), "韩国");
  EXPECT_EQ(f.naming.countries.at("AQ"), "南极洲");
  EXPECT_EQ(f.naming.ispByAsn.count(3356), 0u);  // ip2region's names abroad are not trusted
  // Both Chinese ranges announced by AS 4134 carry 电信 in ip2region, so the number learns that
  // name. The answers below show it in place of the AS's own CHINANET-BACKBONE.
  EXPECT_EQ(f.naming.ispByAsn.at(4134), "电信");

  TempDir dir;
  // Database::Open is given the directory and finds the two families by these file names. Both
  // must be written before the call.
  dir.Write("ipv4.xdb", f.File(4));
  dir.Write("ipv6.xdb", f.File(6));
  const auto db = OpenOk(dir);
  ASSERT_TRUE(db);
  CheckLookups(*db, {
                        {"1.0.0.1", true, "中国", "江苏省", "南京市", "电信"},
                        {"::ffff:1.0.1.200", true, "中国", "江苏省", "南京市", "电信"},
                        // The AS organisation stands in for a missing ISP.
                        {"2.0.3.4", true, "韩国", "", "", "Korea Telecom"},
                        {"2.1.0.9", true, "中国", "香港", "", "电讯盈科"},
                        // ip2region's state in iso-codes' name; the AS's holder, not
                        // ip2region's name for the network.
                        {"8.0.0.1", true, "美国", "加利福尼亚州", "", "Level 3, \"Parent\""},
                        // The country list disagrees with ip2region: its country wins and
                        // ip2region's place names are dropped.
                        {"8.0.128.1", true, "日本", "", "", "Level 3, \"Parent\""},
                        // Only ip2region knows it, a range crossing two-byte prefixes:
                        // without a code its state cannot be one of iso-codes', and
                        // without an AS ip2region's name abroad says nothing.
                        {"8.200.1.1", true, "美国", "", "", ""},
                        {"8.255.255.255", true, "美国", "", "", ""},
                        {"10.20.30.40", true, "", "", "内网IP", "内网IP"},
                        {"9.0.0.7", true, "南极洲", "", "", ""},
                        {"3.0.0.1", false, "", "", "", ""},
                        {"255.255.255.255", false, "", "", "", ""},
                        {"240e::1", true, "中国", "", "", "电信"},
                        {"2001:DB8::12", true, "中国", "香港", "", ""},
                        {"2400::1", true, "韩国", "", "", "Example Networks"},
                        {"2401:ffff::1", true, "韩国", "", "", ""},
                        {"2402::1", false, "", "", "", ""},
                        {"::", false, "", "", "", ""},
                    });
  EXPECT_EQ(db->CreatedV4(), 1700000000u);
  EXPECT_EQ(db->CreatedV6(), 1700000000u);
  // Each file is longer than the offset at which its records begin, so with both families mapped
  // the total has to exceed twice that offset. A single mapped file of this small size would not
  // reach it.
  EXPECT_GT(db->MappedBytes(), 2 * xdb::kRegionOffset);
  // No sources.json was written to this directory. Its absence is not an error and leaves the list
  // empty.
  EXPECT_TRUE(db->Sources().empty());
}

TEST(ConverterTest, JoinsEqualNeighboursAndStoresEachRecordOnce) {
  const Fixture f;
  // Works on the merged segments before they are encoded, where the fields are in the built order:
  // country, province, city, ISP, country code, AS number, AS name.
  const auto segments = mk::Merge(f.v4, f.naming);
  // 1.0.0.0/24 and 1.0.1.0/24 are separate ranges in every source but say
  // the same.
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments[0].first, V4("1.0.0.0"));
  EXPECT_EQ(segments[0].last, V4("1.0.1.255"));
  EXPECT_EQ(segments[0].record, "中国|江苏省|南京市|电信|CN|4134|CHINANET-BACKBONE");
  // The remaining checks look at the encoded bytes. The builder has to cut a range at every
  // two-byte prefix, so one segment can become many index entries.
  const std::string file = f.File(4);
  std::size_t count = 0;
  const std::string spanning = "美国|0|0|0|0|0|0";  // 8.2.0.0 to 8.255.255.255, cut per prefix
  for (std::size_t at = file.find(spanning); at != std::string::npos; at = file.find(spanning, at + 1)) ++count;
  // The range covers 254 two-byte prefixes, 8.2 to 8.255, yet its text must be stored once and
  // shared by their entries.
  EXPECT_EQ(count, 1u);
}

// The merged records of small inputs, as (first, last, record).
struct Piece {
  mk::Key first, last;
  std::string record;
  // Compares the bounds and the record together, which lets ElementsAre check the pieces as well
  // as their order.
  bool operator==(const Piece&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << std::hex << static_cast<std::uint64_t>(p.first >> 64) << ':' << static_cast<std::uint64_t>(p.first)
            << '-' << static_cast<std::uint64_t>(p.last >> 64) << ':' << static_cast<std::uint64_t>(p.last) << std::dec
            << ' ' << p.record;
}

// Parses the three lists into `in`, derives the names and returns the merged pieces. The caller
// sets the family and any ip2region ranges beforehand, because both parsing and naming work on
// what `in` already holds. Calling it twice on one object would add to the earlier lists.
std::vector<Piece> Merged(mk::FamilyInputs& in, const char* registry, const char* located, const char* asn) {
  Fixture::Check(mk::ParseCountryCsv(registry, "registry", mk::CountryKind::kRegistry, in));
  Fixture::Check(mk::ParseCountryCsv(located, "located", mk::CountryKind::kGeolocation, in));
  Fixture::Check(mk::ParseAsnCsv(asn, "asn", in));
  // Naming has to follow the parsing, since it is derived from the ranges and AS lists just read.
  // CN is absent from the names offered here, so for IPv4 its name comes from the ip2region
  // records.
  const auto naming = mk::DeriveNaming(in, {{"AU", "澳大利亚"}, {"DE", "德国"}, {"JP", "日本"}, {"US", "美国"}});
  std::vector<Piece> out;
  for (const auto& s : mk::Merge(in, naming)) out.push_back({s.first, s.last, s.record});
  return out;
}

// Where the sources disagree on the country, each piece between any two
// sources' boundaries is decided on its own: geolocation over the registry,
// ip2region's Chinese records over DB-IP where the announcing AS (or else
// the registry) is Chinese.
TEST(ConverterTest, DecidesEachPieceByEvidence) {
  mk::FamilyInputs v4;
  v4.family = 4;
  v4.regionRecords = {"中国|0|上海|上海市|0", "美国|0|加利福尼亚|0|Level3", "0|0|0|内网IP|内网IP"};
  // The first range is one ip2region record over five /24 networks. The other lists have
  // boundaries at each of them, so the merge has to cut the record into five pieces and decide
  // each one separately.
  v4.region = {{V4("1.0.0.0"), V4("1.0.4.255"), 0},
               {V4("8.0.0.0"), V4("8.0.0.255"), 1},
               {V4("10.0.0.0"), V4("10.255.255.255"), 2}};
  const auto pieces = Merged(v4,
                             // registry
                             "1.0.0.0,1.0.1.255,CN\n1.0.2.0,1.0.3.255,US\n5.0.0.0,5.0.255.255,US\n"
                             "6.0.0.0,6.0.0.255,DE\n8.0.0.0,8.0.0.255,US\n9.0.0.0,9.0.1.255,CN\n",
                             // geolocation
                             "1.0.0.0,1.0.0.255,CN\n1.0.1.0,1.0.3.255,US\n1.0.4.0,1.0.4.255,JP\n"
                             "5.0.0.0,5.0.0.255,JP\n8.0.0.0,8.0.0.255,US\n10.0.0.0,10.0.0.255,US\n",
                             // AS: 4812 is registered in China (1.0.0.0/24, 9.0.0.0/23), 16509 in the US
                             "1.0.0.0,1.0.0.255,4812,China Telecom Shanghai\n"
                             "1.0.3.0,1.0.3.255,4812,China Telecom Shanghai\n"
                             "1.0.4.0,1.0.4.255,16509,Amazon\n5.0.0.0,5.0.255.255,16509,Amazon\n"
                             "9.0.0.0,9.0.1.255,4812,China Telecom Shanghai\n");
  // The ip2region record has "0" for its ISP, so AS 4812 learns no Chinese name, and the
  // organisation from the AS list fills the ISP field as well as the last one.
  const std::string shanghai = "中国|上海|上海市|China Telecom Shanghai|CN|4812|China Telecom Shanghai";
  EXPECT_THAT(pieces, ::testing::ElementsAre(
                          // Both geolocation sources say China.
                          Piece{V4("1.0.0.0"), V4("1.0.0.255"), shanghai},
                          // DB-IP differs; no AS; the registry sides with ip2region.
                          Piece{V4("1.0.1.0"), V4("1.0.1.255"), "中国|上海|上海市|0|CN|0|0"},
                          // DB-IP differs and the registry sides with it.
                          Piece{V4("1.0.2.0"), V4("1.0.2.255"), "美国|0|0|0|US|0|0"},
                          // The registry sides with DB-IP, but the AS is registered in China.
                          Piece{V4("1.0.3.0"), V4("1.0.3.255"), shanghai},
                          // An AS registered elsewhere: DB-IP wins, ip2region's detail goes.
                          Piece{V4("1.0.4.0"), V4("1.0.4.255"), "日本|0|0|Amazon|JP|16509|Amazon"},
                          // Geolocation over the registry (a cloud range registered in the US).
                          Piece{V4("5.0.0.0"), V4("5.0.0.255"), "日本|0|0|Amazon|JP|16509|Amazon"},
                          Piece{V4("5.0.1.0"), V4("5.0.255.255"), "美国|0|0|Amazon|US|16509|Amazon"},
                          // Only the registry knows it.
                          Piece{V4("6.0.0.0"), V4("6.0.0.255"), "德国|0|0|0|DE|0|0"},
                          // ip2region's state is none of iso-codes' here (no states
                          // named), and without an AS its ISP abroad says nothing.
                          Piece{V4("8.0.0.0"), V4("8.0.0.255"), "美国|0|0|0|US|0|0"},
                          Piece{V4("9.0.0.0"), V4("9.0.1.255"),
                                "中国|0|0|China Telecom Shanghai|CN|4812|China Telecom Shanghai"},
                          // Reserved ranges are ip2region's, whatever DB-IP says.
                          Piece{V4("10.0.0.0"), V4("10.255.255.255"), "0|0|内网IP|内网IP|0|0|0"}));

  // CERNET2: the registry list places the block in Australia, DB-IP in China.
  mk::FamilyInputs v6;
  v6.family = 6;
  // The three lists nest inside one another, so their edges cut the registry's single range into
  // four pieces: before DB-IP's block, where the AS and DB-IP overlap, the rest of DB-IP's block,
  // and after it. The outer two fall back to the registry's country.
  EXPECT_THAT(
      Merged(v6, "2001:d91::,2001:db7:ffff:ffff:ffff:ffff:ffff:ffff,AU\n",
             "2001:da8::,2001:daa:ffff:ffff:ffff:ffff:ffff:ffff,CN\n",
             "2001:da8::,2001:da8:a5:ffff:ffff:ffff:ffff:ffff,23910,China Next Generation Internet CERNET2\n"),
      ::testing::ElementsAre(
          Piece{V6("2001:d91::"), V6("2001:da7:ffff:ffff:ffff:ffff:ffff:ffff"), "澳大利亚|0|0|0|AU|0|0"},
          Piece{V6("2001:da8::"), V6("2001:da8:a5:ffff:ffff:ffff:ffff:ffff"),
                "中国|0|0|China Next Generation Internet CERNET2|CN|23910|China Next Generation Internet CERNET2"},
          Piece{V6("2001:da8:a6::"), V6("2001:daa:ffff:ffff:ffff:ffff:ffff:ffff"), "中国|0|0|0|CN|0|0"},
          Piece{V6("2001:dab::"), V6("2001:db7:ffff:ffff:ffff:ffff:ffff:ffff"), "澳大利亚|0|0|0|AU|0|0"}));
}

// What the sources say of one piece, field by field.
struct Evidence {
  // The order of these members matters: one test fills the struct by position. Left at its
  // default, a member means that the source is silent. The views do not own their text, so the
  // strings behind them have to outlive the call to RecordOf.
  std::optional<std::string_view> region;
  std::string_view registry, located;
  const mk::AsnInfo* as = nullptr;
  std::string_view asHome, asCountry4, block;
  const mk::PlaceNames* place = nullptr;
  int family = 4;
  // Passed on as locatedCoarse. It is set for IPv6 rows where DB-IP gives one answer for a whole
  // block, and left unset where its network is small, since the two carry different weight against
  // the other signals.
  bool coarse = false;
};

// DecidePiece's record text for the evidence, nullopt for none.
std::optional<std::string> RecordOf(const Evidence& c, const mk::Naming& naming) {
  // Copies the evidence member by member into DecidePiece's own type, so a field added to one
  // struct has to be added here too or it is silently left at its default.
  mk::PieceEvidence e;
  e.region = c.region;
  e.registry = c.registry;
  e.located = c.located;
  e.locatedCoarse = c.coarse;
  e.as = c.as;
  // The evidence keeps only a pointer to this object, so it must live until DecidePiece has
  // returned. Without an AS the pointer still refers to a default operator and is not null.
  mk::Operator op;
  if (c.as != nullptr) op = mk::OperatorOf(*c.as, naming);
  e.op = &op;
  e.asHome = c.asHome;
  e.asCountry4 = c.asCountry4;
  e.block = c.block;
  e.place = c.place;
  e.family = c.family;
  const auto piece = mk::DecidePiece(e, naming);
  // Nothing to say is kept apart from a record of empty fields: the caller gets nullopt, not a
  // string of zeros.
  if (!piece) return std::nullopt;
  return mk::RecordText(*piece);
}

// One piece's record from what each source says of it.
TEST(ConverterTest, DecidePieceWeighsTheSources) {
  mk::Naming naming;
  // HK carries the name 中国 here, so a code and a country name are not one to one. ZZ is missing on
  // purpose of the table: with no name and no AS, that row yields no record.
  naming.countries = {{"CN", "中国"}, {"HK", "中国"}, {"JP", "日本"}, {"US", "美国"}};
  // AS 4812 has a learned name in this table, so the records below show 电信 as the ISP, while AS
  // 16509 has none and shows its organisation.
  naming.ispByAsn = {{4812, "电信"}};
  naming.states = {{"US|加利福尼亚", "加利福尼亚州"}};
  const mk::AsnInfo telecom{4812, "China Telecom Shanghai"};
  const mk::AsnInfo amazon{16509, "Amazon"};
  const std::string_view shanghai = "中国|0|上海|上海市|0";
  const std::string_view california = "美国|0|加利福尼亚|0|Level3";
  struct Case {
    const char* what;
    std::optional<std::string_view> region;
    const char* registry;
    const char* located;
    const mk::AsnInfo* as;
    const char* asHome;
    const char* record;  // nullptr: nothing to say
  } cases[] = {
      {"both geolocation sources agree", shanghai, "CN", "CN", &telecom, "CN",
       "中国|上海|上海市|电信|CN|4812|China Telecom Shanghai"},
      {"DB-IP silent", shanghai, "", "", nullptr, "", "中国|上海|上海市|0|CN|0|0"},
      {"DB-IP differs, the registry sides with ip2region", shanghai, "CN", "US", nullptr, "",
       "中国|上海|上海市|0|CN|0|0"},
      {"DB-IP differs, the AS is registered in China", shanghai, "US", "US", &telecom, "CN",
       "中国|上海|上海市|电信|CN|4812|China Telecom Shanghai"},
      {"DB-IP differs, nothing sides with ip2region", shanghai, "US", "JP", &amazon, "US",
       "日本|0|0|Amazon|JP|16509|Amazon"},
      {"a region of China moved", "中国|0|香港|0|电讯盈科", "US", "JP", nullptr, "", "日本|0|0|0|JP|0|0"},
      {"geolocation over the registry", std::nullopt, "US", "JP", &amazon, "US", "日本|0|0|Amazon|JP|16509|Amazon"},
      {"only the registry", std::nullopt, "US", "", nullptr, "", "美国|0|0|0|US|0|0"},
      {"ip2region's state, in iso-codes' name, where its country holds", california, "US", "US", nullptr, "",
       "美国|加利福尼亚州|0|0|US|0|0"},
      {"ip2region's places dropped where the country differs", california, "US", "JP", &amazon, "US",
       "日本|0|0|Amazon|JP|16509|Amazon"},
      {"reserved ranges keep ip2region's record", "0|0|0|内网IP|内网IP", "", "US", nullptr, "",
       "0|0|内网IP|内网IP|0|0|0"},
      {"an unnamed code and no AS", std::nullopt, "ZZ", "", nullptr, "", nullptr},
      {"nothing at all", std::nullopt, "", "", nullptr, "", nullptr},
  };
  // Members not set here keep their defaults, so the rows all describe IPv4 with no DB-IP place,
  // no operator block and no second country signal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Evidence e;
    e.region = c.region;
    e.registry = c.registry;
    e.located = c.located;
    e.as = c.as;
    e.asHome = c.asHome;
    const auto record = RecordOf(e, naming);
    ASSERT_EQ(record.has_value(), c.record != nullptr);
    // A null expected record means that nothing should be produced. The assertion above has
    // already matched presence, so the text is compared only when both sides exist.
    if (record) {
      EXPECT_EQ(*record, c.record);
    }
  }
}

// Who runs an address: today's announcing AS, named by the operators
// table, over an ip2region record that names another network.
TEST(ConverterTest, NamesTheOperatorOfTodaysAs) {
  // Three kinds of line are parsed: an AS number, a "~" pattern looked for in the organisation's
  // name, and a "=" line that maps an older spelling to the table's name. The name is what follows
  // the last run of spaces, so "~china mobile 移动" has the pattern "china mobile", and that matches
  // "China Mobile Communications Corporation" despite the capitals.
  auto table = mk::ParseOperators(
      "# a comment\n"
      "AS4837 联通\n"
      "AS45090   腾讯云\n"
      "~china mobile 移动\n"
      "~Amazon 亚马逊\n"
      "=腾讯 腾讯云\n",
      "operators");
  ASSERT_TRUE(table.ok()) << table.error().message();
  mk::Naming naming;
  // JP has no name in this map. The row located there therefore expects "0" as its country while
  // the code JP and the AS fields are still written.
  naming.countries = {{"CN", "中国"}, {"US", "美国"}};
  naming.operators = table.value();
  // A name learned from ip2region, for an AS that the operators table does not list. It shows that
  // such a name is used when the table has no entry.
  naming.ispByAsn = {{4134, "电信"}};
  const mk::AsnInfo unicom{4837, "CHINA UNICOM China169 Backbone"};
  const mk::AsnInfo tencent{45090, "Shenzhen Tencent Computer Systems Company Limited"};
  const mk::AsnInfo mobile{56048, "China Mobile Communications Corporation"};
  const mk::AsnInfo ningxia{135629, "Ningxia West Cloud Data Technology Co.Ltd."};
  const mk::AsnInfo amazon{16509, "Amazon.com, Inc."};
  const mk::AsnInfo telecom{4134, "Chinanet"};
  const mk::AsnInfo cogent{174, "Cogent Communications, Inc."};
  const mk::AsnInfo chunghwa{3462, "Chunghwa Telecom Co., Ltd."};
  const mk::AsnInfo unknown{64512, "Example Hosting GmbH"};
  struct Case {
    const char* what;
    const mk::AsnInfo* as;
    std::optional<std::string_view> region;
    const char* located;
    const char* record;
  } cases[] = {
      {"an AS table hit over a record that agrees", &unicom, "中国|0|山东省|青岛市|联通", "CN",
       "中国|山东省|青岛市|联通|CN|4837|CHINA UNICOM China169 Backbone"},
      {"a record contradicted by today's AS: the AS's name, the stale places gone", &unicom, "中国|0|辽宁省|0|威瑞森",
       "CN", "中国|0|0|联通|CN|4837|CHINA UNICOM China169 Backbone"},
      {"ip2region's own name for the table's network is no contradiction", &tencent, "中国|0|北京|北京市|腾讯", "CN",
       "中国|北京|北京市|腾讯云|CN|45090|Shenzhen Tencent Computer Systems Company Limited"},
      {"a cloud block sold since the record was made", &tencent, "中国|0|北京|北京市|方正宽带", "CN",
       "中国|0|0|腾讯云|CN|45090|Shenzhen Tencent Computer Systems Company Limited"},
      {"an organisation name entry", &mobile, std::nullopt, "CN",
       "中国|0|0|移动|CN|56048|China Mobile Communications Corporation"},
      {"a foreign brand's network in China by number", &ningxia, std::nullopt, "CN",
       "中国|0|0|Ningxia West Cloud Data Technology|CN|135629|Ningxia West Cloud Data Technology Co.Ltd."},
      {"a foreign holder with a Chinese name", &amazon, "美国|0|0|0|Level3", "US",
       "美国|0|0|亚马逊|US|16509|Amazon.com, Inc."},
      {"a Chinese AS not in the table keeps ip2region's name for it", &telecom, std::nullopt, "CN",
       "中国|0|0|电信|CN|4134|Chinanet"},
      {"a foreign holder shortened", &cogent, std::nullopt, "US",
       "美国|0|0|Cogent Communications|US|174|Cogent Communications, Inc."},
      {"Co., Ltd. shortened", &chunghwa, std::nullopt, "JP",
       "0|0|0|Chunghwa Telecom|JP|3462|Chunghwa Telecom Co., Ltd."},
      {"an unknown AS: its holder over the record's ISP", &unknown, "中国|0|江苏省|南京市|层峰网络", "CN",
       "中国|江苏省|南京市|Example Hosting|CN|64512|Example Hosting GmbH"},
      {"an unknown AS without a record: its holder, shortened", &unknown, std::nullopt, "US",
       "美国|0|0|Example Hosting|US|64512|Example Hosting GmbH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mk::PieceEvidence e;
    e.region = c.region;
    e.located = c.located;
    // Registry and geolocation are given the same code, so the country is not in dispute and each
    // row turns on the choice of operator and on whether the record's places still hold.
    e.registry = c.located;
    e.as = c.as;
    // Must outlive the DecidePiece call below, which reads it through the pointer in the evidence.
    const mk::Operator op = mk::OperatorOf(*c.as, naming);
    e.op = &op;
    const auto piece = mk::DecidePiece(e, naming);
    ASSERT_TRUE(piece.has_value());
    EXPECT_EQ(mk::RecordText(*piece), c.record);
  }
  // Amazon's Ningxia network is listed by number in the real table; here the
  // name entry has to match the holder's name, and it does not.
  EXPECT_FALSE(mk::OperatorOf(ningxia, naming).listed);
  // The "~Amazon" pattern matches because the organisation's name contains it. Together with the
  // line above, this shows that listed means the table itself named the network, by number or by
  // pattern.
  EXPECT_TRUE(mk::OperatorOf(amazon, naming).listed);

  // Legal forms at the end of a name are dropped along with the commas, spaces and full stops
  // around them. Words that belong to the name stay: only "Limited" goes from "Corporation
  // Limited". A name that consists of nothing but a legal form is kept whole, since "Inc." would
  // otherwise become empty.
  for (const auto& [name, shortened] : std::vector<std::pair<const char*, const char*>>{
           {"Google LLC", "Google"},
           {"Cloudflare London, LLC", "Cloudflare London"},
           {"Hangzhou Alibaba Advertising Co.,Ltd.", "Hangzhou Alibaba Advertising"},
           {"Beijing Kingsoft Cloud Internet Technology Co., Ltd", "Beijing Kingsoft Cloud Internet Technology"},
           {"Amazon.com, Inc.", "Amazon.com"},
           {"Deutsche Telekom AG", "Deutsche Telekom"},
           {"Meteverse Limited.", "Meteverse"},
           {"The Hongkong and Shanghai Banking Corporation Limited", "The Hongkong and Shanghai Banking Corporation"},
           {"Inc.", "Inc."},
           {"Lumen", "Lumen"},
       })
    EXPECT_EQ(mk::ShortName(name), shortened) << name;
}

// The provinces table and a small DB-IP place of each kind, in the data's
// names.
struct ProvinceFixture {
  mk::Naming naming;
  ProvinceFixture() {
    // Each line holds the Chinese province, the city a municipality stands for or "-", the
    // capital's English name, and the English province names separated by semicolons. The city
    // column is what makes 北京 a municipality, and the capital column is what lets NamePlace
    // recognise a fallback answer.
    auto provinces = mk::ParseProvinces(
        "北京|北京市|Beijing|Beijing\n"
        "上海|上海市|Shanghai|Shanghai\n"
        "江苏省|-|Nanjing|Jiangsu\n"
        "广东省|-|Guangzhou|Guangdong\n"
        "宁夏|-|Yinchuan|Ningxia;Ningxia Hui Autonomous Region\n",
        "provinces");
    EXPECT_TRUE(provinces.ok()) << provinces.error().message();
    // The check above does not stop the constructor when parsing fails, so the value is read only
    // if there is one.
    if (provinces.ok()) naming.provinces = provinces.value();
    // The keys are the country code followed by the English state and city in lower case. Place
    // names are folded before the lookup, so "Suzhou" finds "suzhou" and "Tōkyō" finds "tokyo".
    naming.cities = {{"CN|jiangsu|suzhou", "苏州市"}, {"CN|guangdong|shenzhen", "深圳市"}, {"JP|tokyo|tokyo", "东京"}};
    naming.states = {{"US|california", "加利福尼亚州"}, {"US|加利福尼亚", "加利福尼亚州"}, {"JP|tokyo", "东京都"}};
  }
  // Runs one DB-IP place through NamePlace with this fixture's tables. Tests keep the result in a
  // local variable before they take its address, because the evidence structs hold only a pointer
  // to it.
  mk::PlaceNames Named(const char* code, const char* state, const char* city) const {
    return mk::NamePlace(mk::Place{code, state, city}, naming);
  }
};

TEST(ConverterTest, NamesDbIpPlacesInChinese) {
  const ProvinceFixture f;
  struct Case {
    const char *code, *state, *city;
    const char *province, *cityName;
    // A fallback is an answer that says no more than the province or the country: no city, or the
    // province's capital. Nanjing in Jiangsu is one and Suzhou is not. For Beijing even a district
    // counts, while Shanghai, also a municipality, is taken as a real answer.
    bool municipality, fallback;
  } cases[] = {
      {"CN", "Jiangsu", "Suzhou", "江苏省", "苏州市", false, false},
      {"CN", "Jiangsu", "Nanjing", "江苏省", "", false, true},  // the capital
      {"CN", "Jiangsu", "", "江苏省", "", false, true},
      {"CN", "Guangdong", "Huaqingbei (Futian Qu)", "广东省", "", false, false},         // no Chinese name known
      {"CN", "Beijing", "Jinrongjie (Xicheng District)", "北京", "北京市", true, true},  // Beijing is the fallback
      {"CN", "Shanghai", "Shanghai", "上海", "上海市", true, false},  // a municipality is its own city
      {"CN", "Ningxia Hui Autonomous Region", "Zhongwei", "宁夏", "", false, false},
      {"CN", "Atlantis", "Suzhou", "", "", false, true},
      {"US", "California", "Mountain View", "加利福尼亚州", "", false, false},
      {"JP", "Tōkyō", "Tokyo", "东京都", "东京", false, false},
      {"DE", "Bavaria", "Munich", "", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.state + " " + c.city);
    const mk::PlaceNames p = f.Named(c.code, c.state, c.city);
    EXPECT_EQ(p.province, c.province);
    EXPECT_EQ(p.city, c.cityName);
    // The two flags describe a province, so they are compared only when one was named. The row for
    // an unknown state checks just that both names are empty.
    if (!p.province.empty()) {
      EXPECT_EQ(p.municipality, c.municipality);
      EXPECT_EQ(p.fallback, c.fallback);
    }
  }
}

// Province and city in mainland China: the record's where nothing
// contradicts it; DB-IP's where it is specific or something agrees; none
// where DB-IP gives only its fallback.
TEST(ConverterTest, DecideProvinceLeavesDoubtEmpty) {
  const ProvinceFixture f;
  // The five places carry different weight. Suzhou is a specific city, Nanjing a capital that may
  // only stand for its province, and Beijing the answer DB-IP gives for the country alone.
  // Shanghai is a municipality taken at its word, and the last is specific but has no Chinese city
  // name.
  const auto suzhou = f.Named("CN", "Jiangsu", "Suzhou");
  const auto nanjing = f.Named("CN", "Jiangsu", "Nanjing");
  const auto beijing = f.Named("CN", "Beijing", "Jinrongjie (Xicheng District)");
  const auto shanghai = f.Named("CN", "Shanghai", "Shanghai");
  const auto futian = f.Named("CN", "Guangdong", "Huaqingbei (Futian Qu)");
  struct Case {
    const char* what;
    const char *recordProvince, *recordCity;
    // Marks a record that the current operator contradicts. Its province no longer counts by
    // itself, but it can still confirm DB-IP: the stale 北京 record together with DB-IP's Beijing
    // fallback gives 北京, while a stale 辽宁省 with the same fallback gives nothing.
    bool stale;
    const mk::PlaceNames* located;
    const char* asProvince;
    // Set in the IPv6 rows. DB-IP's province then needs the AS's province to agree with it, and
    // even when the two agree the city is left empty, unless the province is a municipality, whose
    // city follows from it.
    bool needSecond;
    const char *province, *city;
    // Defaults to false so that just the last rows have to name it. For a cloud, a record that is
    // not stale still gives way to DB-IP's province: 北京 with DB-IP's Nanjing becomes 江苏省, but with
    // DB-IP's Beijing fallback the record is kept.
    bool cloud = false;
  } cases[] = {
      {"the record stands where nothing contradicts it", "广东省", "广州市", false, &suzhou, "", false, "广东省",
       "广州市"},
      {"no evidence", "", "", false, nullptr, "", false, "", ""},
      {"a stale record and no current evidence", "北京", "北京市", true, nullptr, "", false, "", ""},
      {"a specific city from DB-IP", "北京", "北京市", true, &suzhou, "", false, "江苏省", "苏州市"},
      {"a specific city without a Chinese name", "北京", "北京市", true, &futian, "", false, "广东省", ""},
      {"the Beijing fallback, nothing agrees", "辽宁省", "", true, &beijing, "", false, "", ""},
      {"the Beijing fallback, the stale record agrees", "北京", "北京市", true, &beijing, "", false, "北京", "北京市"},
      {"a capital as fallback, nothing agrees", "北京", "", true, &nanjing, "", false, "", ""},
      {"a capital, the AS's province agrees", "", "", false, &nanjing, "江苏省", false, "江苏省", ""},
      {"a capital, the record agrees: its city", "江苏省", "无锡市", true, &nanjing, "", false, "江苏省", "无锡市"},
      {"a municipality, the AS agrees", "", "", false, &shanghai, "上海", true, "上海", "上海市"},
      {"a municipality of DB-IP's alone", "北京", "北京市", true, &shanghai, "", false, "上海", "上海市"},
      {"IPv6: DB-IP alone does not suffice", "", "", false, &suzhou, "", true, "", ""},
      {"IPv6: the AS agrees; no city from DB-IP alone", "", "", false, &suzhou, "江苏省", true, "江苏省", ""},
      {"IPv6: the AS disagrees", "", "", false, &suzhou, "广东省", true, "", ""},
      // A cloud's 2020 record gives way to DB-IP's province unless DB-IP
      // answers for the country alone (Beijing); a province's capital
      // counts (a cloud region is there). Other networks keep the record.
      {"a cloud block now in a province's capital", "北京", "北京市", false, &nanjing, "", false, "江苏省", "", true},
      {"a cloud block now in a city of its own", "北京", "北京市", false, &suzhou, "", false, "江苏省", "苏州市", true},
      {"a cloud block and DB-IP's answer for the country alone", "江苏省", "南京市", false, &beijing, "", false,
       "江苏省", "南京市", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mk::ProvinceEvidence e;
    e.recordProvince = c.recordProvince;
    e.recordCity = c.recordCity;
    e.recordStale = c.stale;
    e.located = c.located;
    e.asProvince = c.asProvince;
    e.needSecond = c.needSecond;
    e.cloud = c.cloud;
    // The province and the city are decided together, so a city from one source is not left
    // standing beside another source's province. The capital row shows this: the record's 无锡市
    // stays because its province 江苏省 is the one that was confirmed.
    const mk::Placed p = mk::DecideProvince(e);
    EXPECT_EQ(p.province, c.province);
    EXPECT_EQ(p.city, c.city);
  }
}

// Abroad: the state in Chinese from DB-IP, a city only in Chinese, IPv4
// only.
TEST(ConverterTest, NamesStatesAbroad) {
  const ProvinceFixture f;
  // The fixture is const and names no countries. The copy gets them, because DecidePiece needs a
  // country name to build a record, whereas NamePlace below works from the fixture's states and
  // cities alone.
  mk::Naming naming = f.naming;
  naming.countries = {{"US", "美国"}, {"JP", "日本"}};
  const auto california = f.Named("US", "California", "Mountain View");
  const auto tokyo = f.Named("JP", "Tokyo", "Tokyo");
  struct Case {
    const char* what;
    std::optional<std::string_view> region;
    const char* located;
    const mk::PlaceNames* place;
    int family;
    const char* record;
  } cases[] = {
      {"ip2region's places stand where DB-IP names the same state, in one name", "美国|0|加利福尼亚|洛杉矶|0", "US",
       &california, 4, "美国|加利福尼亚州|洛杉矶|0|US|0|0"},
      {"a state and a city in Chinese", std::nullopt, "JP", &tokyo, 4, "日本|东京都|东京|0|JP|0|0"},
      {"a place in another country says nothing", std::nullopt, "JP", &california, 4, "日本|0|0|0|JP|0|0"},
      {"a different state drops ip2region's city", "美国|0|纽约|纽约|0", "US", &california, 4,
       "美国|加利福尼亚州|0|0|US|0|0"},
      {"IPv6 abroad keeps the country only", std::nullopt, "JP", &tokyo, 6, "日本|0|0|0|JP|0|0"},
  };
  // No registry and no AS are set, so the country rests on DB-IP, with ip2region's record where a
  // row has one. The place is used only if it lies in the country that was decided, which is why
  // California adds nothing to a piece located in JP.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mk::PieceEvidence e;
    e.region = c.region;
    e.located = c.located;
    e.place = c.place;
    e.family = c.family;
    const auto piece = mk::DecidePiece(e, naming);
    ASSERT_TRUE(piece.has_value());
    EXPECT_EQ(mk::RecordText(*piece), c.record);
  }
}

// DB-IP's cities in a merge: in mainland China each of its networks is
// decided on its own; abroad a piece takes the state DB-IP gives nine in ten
// of its addresses, or none.
TEST(ConverterTest, MergesDbIpPlacesPerNetworkInChinaAndPerPieceAbroad) {
  mk::FamilyInputs v4;
  v4.family = 4;
  // The same text serves as registry and as geolocation list, so the countries agree throughout
  // and the differences between the pieces can come only from the city data below.
  const auto csv = "1.0.0.0,1.0.255.255,CN\n8.0.0.0,8.0.255.255,US\n9.0.0.0,9.0.255.255,US\n";
  Fixture::Check(mk::ParseCountryCsv(csv, "registry", mk::CountryKind::kRegistry, v4));
  Fixture::Check(mk::ParseCountryCsv(csv, "located", mk::CountryKind::kGeolocation, v4));
  v4.places = {{"CN", "Jiangsu", "Suzhou"}, {"US", "California", "Mountain View"}, {"US", "Texas", "Dallas"}};
  v4.city = {{V4("1.0.0.0"), V4("1.0.0.255"), 0},
             {V4("8.0.0.0"), V4("8.0.231.255"), 1},
             {V4("8.0.232.0"), V4("8.0.255.255"), 2},
             {V4("9.0.0.0"), V4("9.0.127.255"), 1},
             {V4("9.0.128.0"), V4("9.0.255.255"), 2}};
  ProvinceFixture f;
  mk::Naming naming = f.naming;
  naming.countries = {{"CN", "中国"}, {"US", "美国"}};
  // Texas gets a Chinese name too. Without it, the evenly split range could lose its state merely
  // because one of the two had no name, and the test would not show that the share is what
  // decides.
  naming.states["US|texas"] = "得克萨斯州";
  std::vector<Piece> pieces;
  // The two American ranges must each come out whole even though the city data cuts them, while
  // the Chinese one is split where its city range ends.
  for (const auto& s : mk::Merge(v4, naming)) pieces.push_back({s.first, s.last, s.record});
  EXPECT_THAT(pieces, ::testing::ElementsAre(Piece{V4("1.0.0.0"), V4("1.0.0.255"), "中国|江苏省|苏州市|0|CN|0|0"},
                                             Piece{V4("1.0.1.0"), V4("1.0.255.255"), "中国|0|0|0|CN|0|0"},
                                             // 232 of 256: California for all of it.
                                             Piece{V4("8.0.0.0"), V4("8.0.255.255"), "美国|加利福尼亚州|0|0|US|0|0"},
                                             // Half and half: no state.
                                             Piece{V4("9.0.0.0"), V4("9.0.255.255"), "美国|0|0|0|US|0|0"}));
}

// A small MaxMind DB file (format 2.0, 24-bit records) of IPv4 networks,
// each with a DB-IP style place, for the city database reader.
std::string TinyCityMmdb(const std::vector<std::tuple<const char*, int, mk::Place>>& networks, int ipVersion = 4) {
  // A string in this format starts with a control byte holding the type in the top three bits (2,
  // hence 0x40) and the length in the low five. Lengths from 29 up need extra bytes that are not
  // written here, so strings must stay shorter. The longest key used, binary_format_major_version,
  // has 27 characters.
  const auto str = [](std::string_view s) {
    return std::string(1, static_cast<char>(0x40 | s.size())) + std::string(s);
  };
  // Writes an unsigned integer as big-endian bytes after its control byte. Types up to 7 fit in
  // the top three bits, so type 6 with four bytes starts with 0xC4. Higher types leave those bits
  // zero and put the type less 7 in a second byte: the 64-bit type 9 with eight bytes starts with
  // 0x08 0x02.
  const auto uint = [](int type, std::uint64_t v, int bytes) {
    std::string out;
    if (type <= 7) {
      out += static_cast<char>(type << 5 | bytes);
    } else {
      out += static_cast<char>(bytes);
      out += static_cast<char>(type - 7);
    }
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  // The data section: one map per network.
  std::string data;
  // Where each network's map starts, counted from the beginning of the data section. The tree's
  // leaves are turned into pointers from these offsets once the number of nodes is known.
  std::vector<std::uint32_t> at;
  for (const auto& [net, bits, p] : networks) {
    at.push_back(static_cast<std::uint32_t>(data.size()));
    // Type 7, a map, with three pairs. The three pairs are appended on the next line, and the
    // count here must match them.
    data += static_cast<char>(0xE0 | 3);
    data += str("country_code") + str(p.code) + str("state1") + str(p.state) + str("city") + str(p.city);
  }
  // The search tree: a node per prefix on the way to each network.
  struct Node {
    // Each side of a node leads to another node or to a network, both held as indexes, with -1 for
    // neither. Indexes are used because the vector of nodes grows while the tree is built, and
    // growth would invalidate pointers and references into it.
    int child[2] = {-1, -1};
    int leaf[2] = {-1, -1};
  };
  // Node 0 is the root and exists even when there are no networks, since each walk starts there.
  std::vector<Node> nodes(1);
  for (std::size_t i = 0; i < networks.size(); ++i) {
    const std::uint32_t a = static_cast<std::uint32_t>(V4(std::get<0>(networks[i])));
    const int bits = std::get<1>(networks[i]);
    int n = 0;
    // Walks the prefix from the most significant bit. The last bit of the prefix sets a leaf, and
    // each earlier bit follows or creates a node. A /24 on its own thus uses 24 nodes, the root
    // included. The networks must not contain one another, because a child takes precedence over a
    // leaf when the tree is written.
    for (int d = 0; d < bits; ++d) {
      const int side = (a >> (31 - d)) & 1;
      if (d == bits - 1) {
        nodes[static_cast<std::size_t>(n)].leaf[side] = static_cast<int>(i);
      } else {
        if (nodes[static_cast<std::size_t>(n)].child[side] < 0) {
          // The new node's index is the size before it is added, so the link is stored first and
          // the node appended right after. Swapping the two lines would store an index one too
          // high.
          nodes[static_cast<std::size_t>(n)].child[side] = static_cast<int>(nodes.size());
          nodes.emplace_back();
        }
        n = nodes[static_cast<std::size_t>(n)].child[side];
      }
    }
  }
  const std::uint32_t count = static_cast<std::uint32_t>(nodes.size());
  std::string file;
  for (const Node& n : nodes) {
    for (int side = 0; side < 2; ++side) {
      // A value below the node count is the next node, a value equal to it means no data, and a
      // larger one points into the data section, offset by the count and the 16 separator bytes.
      // With 24 nodes, the first network's leaf holds 24 + 16 + 0 = 40.
      const std::uint32_t v = n.child[side] >= 0  ? static_cast<std::uint32_t>(n.child[side])
                              : n.leaf[side] >= 0 ? count + 16 + at[static_cast<std::size_t>(n.leaf[side])]
                                                  : count;
      // Records are 24 bits, so three big-endian bytes are written for each side and six for each
      // node. This has to agree with the record_size in the metadata.
      for (int b = 2; b >= 0; --b) file += static_cast<char>(v >> (8 * b));
    }
  }
  // The format puts 16 zero bytes between the tree and the data. The leaf values computed above
  // already count them.
  file += std::string(16, '\0');
  file += data;
  // The marker after which a reader finds the metadata. The escape \xEF ends where it should
  // because the M after it is not a hexadecimal digit.
  file += "\xAB\xCD\xEFMaxMind.com";
  // The metadata is a map of nine pairs, and the number here has to be changed along with the
  // lines below if one is added or removed.
  file += static_cast<char>(0xE0 | 9);
  file += str("node_count") + uint(6, count, 4);
  file += str("record_size") + uint(5, 24, 2);
  file += str("ip_version") + uint(5, static_cast<std::uint64_t>(ipVersion), 2);
  file += str("database_type") + str("city");
  // An array with one element. Arrays are type 11, so the first byte carries only the length and
  // the second is 11 - 7 = 4.
  file += str("languages") + std::string("\x01\x04", 2) + str("en");
  file += str("binary_format_major_version") + uint(5, 2, 2);
  file += str("binary_format_minor_version") + uint(5, 0, 2);
  file += str("build_epoch") + uint(9, 1780666922, 8);
  // An empty map: the control byte for type 7 with a count of zero and nothing after it.
  file += str("description") + std::string(1, static_cast<char>(0xE0));
  return file;
}

TEST(ConverterTest, ReadsCityDatabases) {
  const mk::Place suzhou{"CN", "Jiangsu", "Suzhou"};
  const mk::Place california{"US", "California", "Mountain View"};
  TempDir dir;
  dir.Write("city.mmdb", TinyCityMmdb({{"1.0.0.0", 24, suzhou},
                                       {"1.0.1.0", 24, suzhou},
                                       {"1.0.3.0", 24, suzhou},
                                       {"8.0.0.0", 8, california},
                                       {"9.0.0.0", 16, suzhou}}));
  const std::string path = (dir.path() / "city.mmdb").string();
  mk::FamilyInputs v4;
  v4.family = 4;
  const pelkora::Error e = mk::ReadCityMmdb(path, v4);
  ASSERT_FALSE(e) << e.message();
  // Networks in address order, neighbours of one place joined, each place
  // once.
  ASSERT_EQ(v4.places.size(), 2u);
  EXPECT_EQ(v4.places[0].code, "CN");
  EXPECT_EQ(v4.places[0].state, "Jiangsu");
  EXPECT_EQ(v4.places[0].city, "Suzhou");
  EXPECT_EQ(v4.places[1].city, "Mountain View");
  struct Want {
    const char *first, *last;
    std::uint32_t place;
  } want[] = {{"1.0.0.0", "1.0.1.255", 0},
              {"1.0.3.0", "1.0.3.255", 0},
              {"8.0.0.0", "8.255.255.255", 1},
              {"9.0.0.0", "9.0.255.255", 0}};
  // The sizes must agree before the loop indexes both lists. Five networks were written and four
  // ranges are expected, since the first two join.
  ASSERT_EQ(v4.city.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(v4.city[i].first, V4(want[i].first)) << i;
    EXPECT_EQ(v4.city[i].last, V4(want[i].last)) << i;
    EXPECT_EQ(v4.city[i].value, want[i].place) << i;
  }
  // One country only: the rest is left out, and networks around a gap stay
  // apart.
  mk::FamilyInputs cn;
  cn.family = 4;
  ASSERT_FALSE(mk::ReadCityMmdb(path, cn, "CN"));
  ASSERT_EQ(cn.city.size(), 3u);
  EXPECT_EQ(cn.city[2].first, V4("9.0.0.0"));
  // The wrong family, a damaged file, no file: errors naming the file.
  mk::FamilyInputs v6;
  v6.family = 6;
  EXPECT_THAT(mk::ReadCityMmdb(path, v6).message(), HasSubstr("not a database of IPv6 networks"));
  std::string damaged = TinyCityMmdb({{"1.0.0.0", 24, suzhou}});
  // The last forty bytes lie within the metadata map, so the marker is still found but the map
  // ends before the nine pairs it announces.
  damaged.resize(damaged.size() - 40);
  dir.Write("damaged.mmdb", damaged);
  EXPECT_THAT(mk::ReadCityMmdb((dir.path() / "damaged.mmdb").string(), v4).message(), HasSubstr("damaged.mmdb: "));
  EXPECT_THAT(mk::ReadCityMmdb((dir.path() / "none.mmdb").string(), v4).message(), HasSubstr("none.mmdb: "));
}

TEST(ConverterTest, RejectsBadTableLines) {
  // Refused in turn: letters after the number, no number, no key at all, a number without the AS
  // prefix, one AS twice, an empty pattern, and a name with a bar. A bar in a name would add a
  // field to each record it is written into.
  for (const char* text :
       {"AS12x 电信\n", "AS 电信\n", "电信\n", "4134 电信\n", "AS1 a\nAS1 b\n", "~ 电信\n", "AS1 a|b\n"}) {
    EXPECT_FALSE(mk::ParseOperators(text, "operators").ok()) << text;
  }
  // Refused in turn: three columns instead of four, an empty city column where "-" is needed to
  // say there is none, and one English name given to two provinces, which would make the lookup
  // ambiguous.
  for (const char* text :
       {"北京|北京市|Beijing\n", "北京||Beijing|Beijing\n", "北京|-|Beijing|Beijing\n上海|-|Shanghai|Beijing\n"}) {
    EXPECT_FALSE(mk::ParseProvinces(text, "provinces").ok()) << text;
  }
  // Lines are counted from one, and a duplicate is reported at the line that repeats the number,
  // not at the first use.
  const auto e = mk::ParseOperators("AS1 a\nAS1 b\n", "ops.txt");
  ASSERT_FALSE(e.ok());
  EXPECT_THAT(e.error().message(), HasSubstr("ops.txt:2: "));
}

TEST(ConverterTest, RejectsBadInputLines) {
  struct Case {
    const char* csv;
    bool asn;
    // The part of the message that names the problem. The rows cover a missing column, an octet
    // above 255, a range that runs backwards, a country code that is not two capitals, and AS
    // numbers that are not digits or do not fit in 32 bits.
    const char* fault;
  } cases[] = {
      {"1.0.0.0,1.0.0.255\n", false, "expected start,end,country"},
      {"1.0.0.300,1.0.0.255,US\n", false, "bad address range"},
      {"1.0.0.9,1.0.0.1,US\n", false, "bad address range"},
      {"1.0.0.0,1.0.0.255,usa\n", false, "bad country code"},
      {"1.0.0.0,1.0.0.255,x12,Org\n", true, "bad AS number"},
      {"1.0.0.0,1.0.0.255,99999999999,Org\n", true, "bad AS number"},
  };
  for (const Case& c : cases) {
    // Fresh inputs for each row, so that nothing a previous row may have stored affects the next.
    mk::FamilyInputs in;
    const auto e = c.asn ? mk::ParseAsnCsv(c.csv, "input.csv", in)
                         : mk::ParseCountryCsv(c.csv, "input.csv", mk::CountryKind::kGeolocation, in);
    ASSERT_TRUE(e) << c.csv;
    EXPECT_THAT(e.message(), HasSubstr("input.csv:1: "));
    EXPECT_THAT(e.message(), HasSubstr(c.fault));
  }
}

// Quoted fields keep their commas and quotes, however many a line has; an AS
// is one AS however its number is written, and its name loses control
// characters and soft hyphens (also one a control character split).
TEST(ConverterTest, ReadsQuotedFieldsAndOneAsPerNumber) {
  mk::FamilyInputs in;
  // The third line writes AS 13335 with a leading zero. In its name the control byte 0x01 stands
  // between 0xC2 and 0xAD, so removing it joins them into a soft hyphen, which has to be removed
  // as well. The literal is split after \x7f because the f of "flare" would otherwise be read as
  // part of the escape.
  Fixture::Check(
      mk::ParseAsnCsv("\"1.0.0.0\",\"1.0.0.255\",\"13335\",\"Cloudflare, \"\"Inc.\"\"\"\n"
                      "1.0.1.0,1.0.1.255,15169,Google LLC\n"
                      "1.0.2.0,1.0.2.255,013335,\"Cloud\xc2\x01\xad\x7f"
                      "flare, \"\"Inc.\"\"\"\n",
                      "asn", in));
  ASSERT_EQ(in.asns.size(), 2u);
  EXPECT_EQ(in.asns[0].number, 13335u);
  EXPECT_EQ(in.asns[0].organisation, "Cloudflare, \"Inc.\"");
  ASSERT_EQ(in.asn.size(), 3u);
  EXPECT_EQ(in.asn[0].first, V4("1.0.0.0"));
  EXPECT_EQ(in.asn[0].last, V4("1.0.0.255"));
  // A range stores an index into asns, not the AS number. The first and third lines name the same
  // AS and therefore share index 0.
  EXPECT_EQ(in.asn[0].value, 0u);
  EXPECT_EQ(in.asn[1].value, 1u);
  EXPECT_EQ(in.asn[2].value, 0u);
}

// A GNU .mo catalogue of msgid → msgstr pairs, little-endian.
std::string MoCatalogue(const std::vector<std::pair<std::string, std::string>>& msgs) {
  // The header takes 28 bytes. After it come two tables, originals and then translations, with
  // eight bytes per message in each, so 28 + 16 * n bytes are reserved before the strings. The
  // header fields not set below stay zero, which gives revision 0 and no hash table.
  std::string mo(28 + 16 * msgs.size(), '\0');
  auto* p = reinterpret_cast<unsigned char*>(mo.data());
  xdb::PutU32(p, 0x950412de);
  xdb::PutU32(p + 8, static_cast<std::uint32_t>(msgs.size()));
  xdb::PutU32(p + 12, 28);
  xdb::PutU32(p + 16, static_cast<std::uint32_t>(28 + 8 * msgs.size()));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> orig, trans;
  for (const auto& [id, tr] : msgs) {
    // The offset is taken before the string is appended, so it points at the string's first byte.
    // The stored length leaves out the terminating zero byte, which the format still requires
    // after each string.
    orig.emplace_back(id.size(), mo.size());
    mo += id + '\0';
    trans.emplace_back(tr.size(), mo.size());
    mo += tr + '\0';
  }
  // Appending the strings may have moved the buffer, so the pointer has to be taken again before
  // the tables are filled in.
  p = reinterpret_cast<unsigned char*>(mo.data());
  for (std::size_t i = 0; i < msgs.size(); ++i) {
    xdb::PutU32(p + 28 + 8 * i, orig[i].first);
    xdb::PutU32(p + 32 + 8 * i, orig[i].second);
    // The second table starts after the first, at 28 + 8 * n. Each entry is a length followed by
    // an offset. With three messages the translations' entries start at byte 52.
    xdb::PutU32(p + 28 + 8 * msgs.size() + 8 * i, trans[i].first);
    xdb::PutU32(p + 32 + 8 * msgs.size() + 8 * i, trans[i].second);
  }
  return mo;
}

TEST(ConverterTest, ReadsMoCatalogues) {
  // Two messages and the empty header entry.
  const std::string mo = MoCatalogue({{"", "header"}, {"Japan", "日本"}, {"Korea", "韩国"}});
  // The entry with an empty original holds the catalogue's header, not a translation, and must not
  // appear in the result.
  const auto parsed = mk::ParseMo(mo);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message();
  EXPECT_EQ(parsed.value(), (std::map<std::string, std::string>{{"Japan", "日本"}, {"Korea", "韩国"}}));

  std::string outOfRange = mo;
  // The originals' table starts at byte 28 and its second entry at 36, so byte 40 is that entry's
  // offset field. The new value lies far past the end of the data, and parsing must fail instead
  // of reading there.
  xdb::PutU32(reinterpret_cast<unsigned char*>(outOfRange.data()) + 32 + 8, 1u << 30);
  EXPECT_FALSE(mk::ParseMo(outOfRange).ok());
  EXPECT_FALSE(mk::ParseMo("not a catalogue at all").ok());
}

// The naming rules, case by case: who runs an address, and a state's one
// Chinese name.
TEST(ConverterTest, NamesEachNetworkAndStateOnce) {
  // Learned names: ip2region's Chinese records vote for the name of the AS
  // announcing them, but a foreign AS (AS7018, registered in the US) learns
  // none from the few blocks ip2region saw in China.
  {
    mk::FamilyInputs v4;
    v4.family = 4;
    v4.regionRecords = {"中国|0|北京|北京市|联通", "中国|0|上海|上海市|电信"};
    // The first range refers to the 电信 record and the second to the 联通 one. So ip2region claims a
    // /24 in China for each of the two AS numbers, and what separates them is the registry list
    // below.
    v4.region = {{V4("1.0.0.0"), V4("1.0.0.255"), 1}, {V4("12.0.0.0"), V4("12.0.0.255"), 0}};
    Fixture::Check(mk::ParseCountryCsv("1.0.0.0,1.0.0.255,CN\n12.0.0.0,12.255.255.255,US\n", "registry",
                                       mk::CountryKind::kRegistry, v4));
    Fixture::Check(
        mk::ParseAsnCsv("1.0.0.0,1.0.0.255,64510,Shanghai Example Telecom\n"
                        "12.0.0.0,12.255.255.255,7018,\"AT&T Enterprises, LLC\"\n",
                        "asn", v4));
    const mk::Naming learned = mk::DeriveNaming(v4, {{"US", "美国"}});
    EXPECT_EQ(learned.ispByAsn.count(7018), 0u);
    // Both numbers got a vote from one Chinese record. AS 64510 keeps its name because the
    // registry places its range in CN, while AS 7018's whole range is in US.
    EXPECT_EQ(learned.ispByAsn.at(64510), "电信");
  }

  // Besides AS numbers and "~" patterns this table has address blocks for both families, "*cloud"
  // lines that mark a name as a cloud, and "=" lines for older spellings. A cloud mark belongs to
  // the name, so it covers that network whether a number, a pattern or a block led to it.
  auto table = mk::ParseOperators(
      "AS4837 联通\nAS4808 联通\nAS24406 CNNIC\nAS37963 阿里云\n~tencent 腾讯云\n"
      "106.75.0.0/16 UCloud\n2402:4e00::/32 腾讯云\n*cloud 阿里云\n*cloud 腾讯云\n*cloud UCloud\n"
      "=阿里巴巴 阿里云\n=腾讯 腾讯云\n",
      "operators");
  ASSERT_TRUE(table.ok()) << table.error().message();
  EXPECT_EQ(table.value().blocks.size(), 2u);
  mk::Naming naming;
  naming.countries = {{"CN", "中国"}, {"US", "美国"}, {"GB", "英国"}, {"DE", "德国"}, {"CA", "加拿大"}};
  naming.operators = table.value();
  // As a registered Chinese AS would have learned them; the rules below
  // decide which stand.
  naming.ispByAsn = {{749, "阿里巴巴"}, {24406, "联通"}, {64500, "联通"}, {64501, "腾讯"}, {64502, "鹏博士"}};
  // One organisation name for a number, put ahead of the one that comes with the AS entry. The row
  // for AS 64503 passes "DTAG" and still expects the shortened form of this name, which keeps the
  // IPv4 and IPv6 files alike.
  naming.holders = {{64503, "Deutsche Telekom AG"}};
  struct OperatorCase {
    const char* what;
    mk::AsnInfo as;
    const char* name;
    bool listed, cloud;
  } operators[] = {
      {"a foreign AS with a Chinese-looking vote (a cloud's alias)",
       {749, "United States Department of Defense (DoD)"},
       "United States Department of Defense (DoD)",
       false,
       false},
      {"a non-carrier Chinese AS under its own name",
       {24406, "China Internet Network Infomation Center"},
       "CNNIC",
       true,
       false},
      {"a carrier's name on another holder's AS",
       {64500, "Example Data Center Co., Ltd."},
       "Example Data Center",
       false,
       false},
      {"ip2region's spelling of a table network is that network's",
       {64501, "Example Games Co., Ltd."},
       "Example Games",
       false,
       false},
      {"a learned name the table gives no network", {64502, "Beijing Dr. Peng Telecom"}, "鹏博士", false, false},
      {"one holder's name for the number in both families", {64503, "DTAG"}, "Deutsche Telekom", false, false},
      {"a cloud by its holder's name",
       {45090, "Shenzhen Tencent Computer Systems Company Limited"},
       "腾讯云",
       true,
       true},
  };
  for (const OperatorCase& c : operators) {
    SCOPED_TRACE(c.what);
    // A learned name is used only if the table does not claim it. 腾讯 is an older spelling of a
    // network the table lists, so AS 64501 gets its holder's name, while 鹏博士 appears nowhere in
    // the table and stands for AS 64502.
    const mk::Operator op = mk::OperatorOf(c.as, naming);
    EXPECT_EQ(op.name, c.name);
    EXPECT_EQ(op.listed, c.listed);
    EXPECT_EQ(op.cloud, c.cloud);
  }

  // Records: aliases on output, the table's blocks, states in iso-codes'
  // Chinese names only, IPv6 countries with a second signal.
  naming.states = {{"US|california", "加利福尼亚州"}, {"US|加利福尼亚", "加利福尼亚州"},
                   {"DE|hessen", "黑森州"},           {"DE|hesse", "黑森州"},
                   {"DE|bayern", "巴伐利亚州"},       {"DE|bavaria", "巴伐利亚州"},
                   {"GB|england", "英格兰"},          {"GB|英格兰", "英格兰"}};
  const mk::AsnInfo unicomBeijing{4808, "China Unicom Beijing Province Network"};
  const mk::AsnInfo google{15169, "Google LLC"};
  const mk::AsnInfo hosting{64504, "Example Hosting Ltd"};
  // Both places are named once here and used by pointer in the rows below. The states map was
  // filled just before, and NamePlace reads it at the time of the call, so the order matters.
  const auto bavaria = mk::NamePlace(mk::Place{"DE", "Bavaria", ""}, naming);
  const auto frankfurt = mk::NamePlace(mk::Place{"DE", "Hesse", "Frankfurt am Main"}, naming);
  EXPECT_EQ(bavaria.province, "巴伐利亚州");
  // The words "State of" in front of a name are set aside when the plain name is known.
  EXPECT_EQ(mk::NamePlace(mk::Place{"DE", "State of Bavaria", ""}, naming).province, "巴伐利亚州");
  struct PieceCase {
    const char* what;
    std::optional<std::string_view> region;
    const char* registry;
    const char* located;
    const mk::AsnInfo* as;
    const char* asHome;
    // The country that the same AS's IPv4 addresses point to. For IPv6 it is one of three signals
    // that together can overrule DB-IP's answer for a whole block: with US from the registry, the
    // AS's registration and this field the record says US, but with CA here DB-IP's CA stands.
    const char* asCountry4;
    const char* block;
    const mk::PlaceNames* place;
    int family;
    const char* record;
    bool fine = false;  // DB-IP's network is small (IPv6)
  } pieces[] = {
      {"an alias on output: ip2region's name without an AS in the table's spelling", "中国|0|浙江省|杭州市|阿里巴巴",
       "CN", "CN", nullptr, "", "", "", nullptr, 4, "中国|浙江省|杭州市|阿里云|CN|0|0"},
      {"a holder's block that a carrier announces", "中国|0|上海|上海市|UCloud", "CN", "CN", &unicomBeijing, "CN", "",
       "UCloud", nullptr, 4, "中国|上海|上海市|UCloud|CN|4808|China Unicom Beijing Province Network"},
      {"ip2region's name abroad is never the operator", "英国|0|英格兰|0|英国电信", "GB", "GB", &hosting, "GB", "", "",
       nullptr, 4, "英国|英格兰|0|Example Hosting|GB|64504|Example Hosting Ltd"},
      {"a state in English, DB-IP's, in Chinese", std::nullopt, "DE", "DE", nullptr, "", "", "", &bavaria, 4,
       "德国|巴伐利亚州|0|0|DE|0|0"},
      {"a state in Latin letters from ip2region, in Chinese", "德国|0|Bayern|0|0", "DE", "DE", nullptr, "", "", "",
       nullptr, 4, "德国|巴伐利亚州|0|0|DE|0|0"},
      {"a city given as a state is no state", "德国|0|法兰克福|0|0", "DE", "DE", nullptr, "", "", "", nullptr, 4,
       "德国|0|0|0|DE|0|0"},
      {"a city given as a state, DB-IP's state instead", "英国|0|伦敦|0|0", "GB", "GB", nullptr, "", "", "", &frankfurt,
       4, "英国|0|0|0|GB|0|0"},
      {"a city given as a state where DB-IP names the state", "德国|0|法兰克福|0|0", "DE", "DE", nullptr, "", "", "",
       &frankfurt, 4, "德国|黑森州|0|0|DE|0|0"},
      {"one name for a state ip2region writes short", "美国|0|加利福尼亚|0|0", "US", "US", nullptr, "", "", "", nullptr,
       4, "美国|加利福尼亚州|0|0|US|0|0"},
      {"IPv6: the registry, the AS's registration and its IPv4 country against DB-IP's whole block", std::nullopt, "US",
       "CA", &google, "US", "US", "", nullptr, 6, "美国|0|0|谷歌|US|15169|Google LLC"},
      {"IPv6: one signal against DB-IP is not enough", std::nullopt, "US", "CA", &google, "US", "CA", "", nullptr, 6,
       "加拿大|0|0|谷歌|CA|15169|Google LLC"},
      {"IPv6: a block DB-IP places abroad of a network registered elsewhere", std::nullopt, "DE", "CA", &google, "US",
       "US", "", nullptr, 6, "加拿大|0|0|谷歌|CA|15169|Google LLC"},
      {"IPv6: DB-IP's small networks (a cloud's region) stand against every signal", std::nullopt, "US", "DE", &google,
       "US", "US", "", nullptr, 6, "德国|0|0|谷歌|DE|15169|Google LLC", true},
  };
  // The rows hold pointers and text but no operator yet. RecordOf looks the operator up inside the
  // loop, so adding the entry here, before the loop, is early enough for AS 15169 to appear as 谷歌.
  naming.operators.byAsn.emplace(15169, "谷歌");
  for (const PieceCase& c : pieces) {
    SCOPED_TRACE(c.what);
    // Filled by position, so the order has to follow Evidence's members. The last value marks
    // DB-IP's answer as coarse for IPv6 rows unless the row says its network is small, and leaves
    // it unset for IPv4.
    const auto record = RecordOf(Evidence{c.region, c.registry, c.located, c.as, c.asHome, c.asCountry4, c.block,
                                          c.place, c.family, c.family == 6 && !c.fine},
                                 naming);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, c.record);
  }
}

// iso-codes' subdivisions under every name a source gives them: their own,
// the English catalogue's, the Chinese one and its short form. iso-codes'
// own translations stay as they are (Flevoland).
TEST(ConverterTest, ReadsSubdivisionNamesUnderEveryForm) {
  TempDir dir;
  // The entry with a parent lies below the first level and must not become a state. The two XX
  // entries are made up so that their Chinese names share the short form 甲乙 once the designation
  // at the end is dropped.
  dir.Write("iso_3166-2.json", R"({"3166-2": [
    {"code": "DE-BY", "name": "Bayern", "type": "State"},
    {"code": "DE-BE", "name": "Berlin", "type": "State"},
    {"code": "US-CA", "name": "California", "type": "State"},
    {"code": "NL-FL", "name": "Flevoland", "type": "Province"},
    {"code": "GB-ENG", "name": "England", "type": "Country"},
    {"code": "GB-LND", "name": "London, City of", "type": "City corporation", "parent": "ENG"},
    {"code": "XX-AA", "name": "Aaland", "type": "Region"},
    {"code": "XX-AB", "name": "Aabland", "type": "Region"}]})");
  dir.Write("zh.mo", MoCatalogue({{"Bayern", "巴伐利亚州"},
                                  {"Berlin", "柏林"},
                                  {"California", "加利福尼亚州"},
                                  {"Flevoland", "菲仕兰省"},
                                  {"England", "英格兰"},
                                  {"London, City of", "伦敦市"},
                                  {"Aaland", "甲乙州"},
                                  {"Aabland", "甲乙省"}}));
  // The English catalogue has one entry, the name Bavaria for Bayern. The others have to be found
  // under the JSON's own names.
  dir.Write("en.mo", MoCatalogue({{"Bayern", "Bavaria"}}));
  auto states = mk::ReadIsoSubdivisions((dir.path() / "iso_3166-2.json").string(), (dir.path() / "zh.mo").string(),
                                        (dir.path() / "en.mo").string());
  ASSERT_TRUE(states.ok()) << states.error().message();
  // Our table's English names, for states iso-codes translates only.
  ASSERT_FALSE(mk::AddStateNames("# a comment\nDE|Hesse Land|Bayern\nGB|Greater London|London, City of\n", "states",
                                 states.value()));
  // Two columns instead of three is an error. By contrast, the accepted table above contains a
  // line whose target was left out as a lower-level entry. That line adds nothing, and Greater
  // London is expected to find no name.
  EXPECT_TRUE(mk::AddStateNames("DE|Hesse\n", "states", states.value()));
  // FindState returns a null pointer when there is no name. Turning that into a marker text lets
  // hits and misses share one table and print readably.
  const auto find = [&](const char* code, const char* name) {
    const std::string* zh = mk::FindState(states.value(), code, name);
    return zh != nullptr ? *zh : std::string("(none)");
  };
  // The lookup is expected to ignore letter case and to accept a name that is already Chinese, in
  // full or in its short form. The country is part of the key, so California is found under US and
  // not under CA.
  for (const auto& [code, name, zh] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"DE", "Bayern", "巴伐利亚州"},
           {"DE", "Bavaria", "巴伐利亚州"},
           {"DE", "Hesse Land", "巴伐利亚州"},
           {"GB", "Greater London", "(none)"},
           {"DE", "State of Berlin", "柏林"},
           {"DE", "巴伐利亚州", "巴伐利亚州"},
           {"DE", "巴伐利亚", "巴伐利亚州"},
           {"US", "加利福尼亚", "加利福尼亚州"},
           {"US", "california", "加利福尼亚州"},
           {"NL", "Flevoland", "菲仕兰省"},
           {"GB", "England", "英格兰"},
           // Below the first level, and the same state in another country.
           {"GB", "London, City of", "(none)"},
           {"GB", "伦敦", "(none)"},
           {"CA", "California", "(none)"},
           // A short form two divisions share names neither.
           {"XX", "甲乙", "(none)"},
           {"XX", "甲乙州", "甲乙州"},
       })
    EXPECT_EQ(find(code, name), zh) << code << " " << name;
}

// Records of every length around the split's 64- and 128-byte blocks, with
// placeholders, extra fields and too few.
TEST(RecordTest, SplitsFieldsOfAnyLength) {
  // A long first field moves the bars after it towards the end of a block or beyond it, so that
  // the rows reach the different paths of the split without needing many fields.
  const std::string long48(48, 'x');
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::string> fields;  // country, province, city, isp, iso, asn, as_name
  } cases[] = {
      {"中国|江苏省|南京市|电信|CN", true, {"中国", "江苏省", "南京市", "电信", "CN", "", ""}},
      {"中国|0|0|电信|CN|4134|CHINANET", true, {"中国", "", "", "电信", "CN", "4134", "CHINANET"}},
      {"0|0|0|内网IP|0", true, {"", "", "", "内网IP", "", "", ""}},
      {"a|b|c|d|e|f|g|h", true, {"a", "b", "c", "d", "e", "f", "g"}},
      {"||||", true, {"", "", "", "", "", "", ""}},
      {"a|b|c|d", false, {}},
      {"", false, {}},
      {"00|0|x0|0x|0", true, {"00", "", "x0", "0x", "", "", ""}},
      {long48 + "|a|b|c|0123456", true, {long48, "a", "b", "c", "0123456", "", ""}},           // 64 bytes
      {long48 + "|a|b|c|01234567", true, {long48, "a", "b", "c", "01234567", "", ""}},         // 65
      {long48 + "|a|b|c|012345|z", true, {long48, "a", "b", "c", "012345", "z", ""}},          // 64, a sixth field
      {long48 + long48 + "|a|b|c|d|e", true, {long48 + long48, "a", "b", "c", "d", "e", ""}},  // long
      {long48 + long48 + "|a|b|c", false, {}},
      {long48 + "|0|c|d|e|" + long48 + "|0123456789012345678901",
       true,  // 128: two masks
       {long48, "", "c", "d", "e", long48, "0123456789012345678901"}},
      {long48 + "|0|c|d|e|" + long48 + "|01234567890123456789012",
       true,  // 129: byte by byte
       {long48, "", "c", "d", "e", long48, "01234567890123456789012"}},
      {long48 + long48 + "|a|b|c|0", true, {long48 + long48, "a", "b", "c", "", "", ""}},  // bars past 64 only
      {long48 + "|a|b|c|d|" + std::string(69, 'x') + "|0",
       true,  // last field a "0" at byte 127
       {long48, "a", "b", "c", "d", std::string(69, 'x'), ""}},
  };
  for (const Case& c : cases) {
    // Alone, and inside a larger buffer whose bytes past the text are bars
    // (read in place there, the bars past its end must not count).
    std::string padded = c.text + std::string(200, '|');
    // Each text is split twice: with zero bytes promised as readable, and in a longer buffer with
    // its size promised. If the bars behind the text were counted in the second case, "a|b|c|d"
    // would seem to have its five fields and would be accepted.
    for (const std::size_t readable : {std::size_t{0}, padded.size()}) {
      SCOPED_TRACE(c.text + " readable " + std::to_string(readable));
      // The view has the length of the text in both cases. Only the memory behind it differs.
      const std::string_view text(readable == 0 ? c.text.data() : padded.data(), c.text.size());
      const auto r = SplitRecord(text, RecordLayout::kStructure3, readable);
      ASSERT_EQ(r.has_value(), c.ok);
      if (!r) continue;
      // The result's views are copied into strings in field order so that one comparison covers
      // all seven, and a failure prints them side by side.
      EXPECT_EQ((std::vector<std::string>{std::string(r->country), std::string(r->province), std::string(r->city),
                                          std::string(r->isp), std::string(r->iso), std::string(r->asn),
                                          std::string(r->as_name)}),
                c.fields);
    }
  }
  // AS numbers: decimal digits up to 4294967295, anything else 0.
  for (const auto& [field, asn] :
       std::initializer_list<std::pair<std::string_view, std::uint32_t>>{{"4134", 4134},
                                                                         {"0", 0},
                                                                         {"00012", 12},
                                                                         {"4294967295", 4294967295u},
                                                                         {"4294967296", 0},
                                                                         {"9999999999", 0},
                                                                         {"12345678901", 0},
                                                                         {"", 0},
                                                                         {"12a", 0},
                                                                         {"-1", 0},
                                                                         {" 1", 0},
                                                                         {"1/", 0},
                                                                         {"1:", 0}}) {
    // The slash and the colon in the table are the characters just below "0" and just above "9" in
    // ASCII, so they catch a digit test that is off by one. The value is either the whole field's
    // number or 0, and a numeric start such as "12" in "12a" is not used.
    EXPECT_EQ(ParseAsn(field), asn) << field;
  }
  // In this layout the second field is an area above the province. It is dropped, the province is
  // read from the third field, and there is no country code at the end.
  const auto v2 = SplitRecord("中国|华东|江苏省|南京市|0", RecordLayout::kStructure2);
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->province, "江苏省");
  EXPECT_EQ(v2->isp, "");
}

// Upstream's files: structure 3 with English names beside the ISO code, and
// structure 2 with the older five-field IPv4 layout.
TEST(DatabaseTest, MapsUpstreamRecordsToChineseNames) {
  TempDir dir;
  // The segments go straight to the builder without Merge, so the records keep the upstream order:
  // country, province, city, ISP and ISO code. They have five fields and no AS.
  auto v4 = mk::BuildXdb(4, 1,
                         {{V4("1.0.0.0"), V4("1.0.0.255"), "United States|California|Mountain View|Google LLC|US"},
                          {V4("1.0.1.0"), V4("1.0.1.255"), "Korea|0|0|0|KR"},
                          {V4("1.0.2.0"), V4("1.0.2.255"), "Hong Kong|0|0|HKBN|HK"},
                          {V4("1.0.3.0"), V4("1.0.3.255"), "中国|广东省|广州市|电信|CN"},
                          {V4("1.0.4.0"), V4("1.0.4.255"), "Neverland|0|0|0|QQ"}});
  auto v6 = mk::BuildXdb(6, 2, {{V6("2001:db8::"), V6("2001:db8::ff"), "Taiwan|Taipei|0|Chunghwa Telecom|TW"}});
  ASSERT_TRUE(v4.ok() && v6.ok());
  // These are the upstream file names, which Open accepts as well as ipv4.xdb and ipv6.xdb.
  dir.Write("ip2region_v4.xdb", v4.value());
  dir.Write("ip2region_v6.xdb", v6.value());
  const auto db = OpenOk(dir);
  ASSERT_TRUE(db);
  // The ISO code, not the English name, selects the country's Chinese name. HK and TW answer 中国
  // with a province that the code supplies, so the record's own "Taipei" does not appear.
  // Provinces, cities and ISPs of the other records pass through unchanged.
  CheckLookups(*db, {
                        {"1.0.0.1", true, "美国", "California", "Mountain View", "Google LLC"},
                        {"1.0.1.1", true, "韩国", "", "", ""},
                        {"1.0.2.1", true, "中国", "香港", "", "HKBN"},
                        {"1.0.3.1", true, "中国", "广东省", "广州市", "电信"},
                        {"1.0.4.1", true, "Neverland", "", "", ""},  // an unknown code keeps its name
                        {"2001:db8::1", true, "中国", "台湾省", "", "Chunghwa Telecom"},
                    });
  EXPECT_EQ(CountryNameForCode("JP"), "日本");
  EXPECT_EQ(CountryNameForCode("TW"), "中国");
}

// Our records carry the announcing AS after the five fields; records
// without them (upstream's) or with a bad number answer AS 0.
TEST(DatabaseTest, ReadsTheAsFields) {
  struct Case {
    const char* record;
    std::uint32_t asn;
    const char* as_name;
    const char* isp;
  } cases[] = {
      {"中国|江苏省|南京市|电信|CN|4134|CHINANET-BACKBONE", 4134, "CHINANET-BACKBONE", "电信"},
      {"日本|0|0|IIJ|JP|2497|IIJ|a field to come", 2497, "IIJ", "IIJ"},
      {"美国|0|0|0|US|4294967295|0", 4294967295u, "", ""},
      {"美国|0|0|Google|US|0|0", 0, "", "Google"},
      {"韩国|0|0|0|KR", 0, "", ""},
      {"韩国|0|0|0|KR|15169", 15169, "", ""},
      {"日本|0|0|0|JP|4294967296|Too big", 0, "", ""},
      {"日本|0|0|0|JP|AS2497|Not a number", 0, "", ""},
      {"日本|0|0|0|JP|-1|Negative", 0, "", ""},
  };
  std::vector<mk::Segment> segments;
  mk::Key at = V4("1.0.0.0");
  // Gives each record a /24 of its own, in the order of the table. The comma operator moves the
  // start on by 256 after each segment.
  for (const Case& c : cases) segments.push_back({at, at + 255, c.record}), at += 256;
  auto file = mk::BuildXdb(4, 1, segments);
  ASSERT_TRUE(file.ok()) << file.error().message();
  TempDir dir;
  dir.Write("ipv4.xdb", file.value());
  const auto db = OpenOk(dir);
  ASSERT_TRUE(db);
  // Starts at the eighth address of the first /24 and moves on by 256 per row, so row n probes the
  // n-th segment. The two loops must go through the table in the same order.
  at = V4("1.0.0.7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    pelkora::Address16 a{};
    // Bytes 10 and 11 set to 0xff make the address an IPv4-mapped one, and the four IPv4 bytes
    // follow, most significant first.
    a[10] = a[11] = 0xff;
    for (int i = 0; i < 4; ++i) a[12 + i] = static_cast<unsigned char>(at >> (24 - 8 * i));
    at += 256;
    const auto l = db->Lookup(a);
    const auto v = db->LookupView(a);
    ASSERT_TRUE(l && v);
    // When the number is refused, as for 4294967296 or "AS2497", the expected name is empty too,
    // so a name does not appear without the AS it belongs to. The largest 32-bit number is still
    // accepted.
    EXPECT_EQ(l->asn, c.asn);
    EXPECT_EQ(l->as_name, c.as_name);
    EXPECT_EQ(l->isp, c.isp);
    EXPECT_EQ(v->asn, c.asn);
    EXPECT_EQ(v->as_name, c.as_name);
  }
}

TEST(DatabaseTest, ReadsStructure2Files) {
  auto file = mk::BuildXdb(4, 1, {{V4("114.114.0.0"), V4("114.114.255.255"), "中国|0|江苏省|南京市|0"}});
  ASSERT_TRUE(file.ok());
  // The builder writes the newer structure, so its header is changed by hand. The index and the
  // strings stay as built, and just the reading of the five fields changes: the "0" after the
  // country is now the area, and 江苏省 is the province.
  std::string v2 = file.value();
  auto* h = reinterpret_cast<unsigned char*>(v2.data());
  xdb::PutU16(h + xdb::kHdrStructure, 2);
  xdb::PutU32(h + xdb::kHdrIpVersion, 0);  // structure 2 has neither field
  TempDir dir;
  dir.Write("ipv4.xdb", v2);
  const auto db = OpenOk(dir);
  ASSERT_TRUE(db);
  CheckLookups(*db, {{"114.114.114.114", true, "中国", "江苏省", "南京市", ""},
                     {"::ffff:114.114.114.114", true, "中国", "江苏省", "南京市", ""},
                     {"240e::1", false, "", "", "", ""}});
  // There is no IPv6 file in this directory. Its creation time reads 0, and the IPv6 row above has
  // to miss without an error.
  EXPECT_EQ(db->CreatedV6(), 0u);
}

// Crowded prefixes get an index of their own; every answer, in ranges, in
// gaps between them and on their edges, must be what a plain scan gives.
TEST(DatabaseTest, AgreesWithAScanInCrowdedPrefixes) {
  // The seed is fixed, so each run tests the same ranges and a failure can be repeated.
  std::mt19937_64 rng(7);
  for (const int family : {4, 6}) {
    SCOPED_TRACE(family);
    const int shift = family == 4 ? 0 : 96;  // where an IPv4-sized offset sits in the key
    // With a shift of 96, a 16-bit offset fills the second group of an IPv6 address, right after
    // the two-byte prefix 2a01. Both families can then use the same small numbers for their
    // ranges.
    const mk::Key base = family == 4 ? V4("10.20.0.0") : V6("2a01::");
    // A few hundred ranges in one two-byte prefix, some touching, some with
    // gaps, the last one ending the prefix.
    std::vector<mk::Segment> segments;
    // Starting at offset 3 leaves a gap at the very beginning of the prefix, which the probe just
    // before the first range falls into.
    mk::Key at = base + (mk::Key(3) << shift);
    for (int i = 0; i < 400; ++i) {
      // A range is at most 90 units long and a gap at most 39, so 400 of them end at or below
      // offset 3 + 400 * 129 = 51603. That is within the 65536 offsets of the prefix, so the
      // ranges stay inside it.
      const mk::Key length = mk::Key(1 + rng() % 90) << shift;
      const mk::Key gap = rng() % 3 == 0 ? mk::Key(rng() % 40) << shift : 0;
      at += gap;
      // Neighbouring ranges get different ISP names, so an answer taken from the range next door
      // is noticed. Repeating after 37 names lets many entries share a record.
      segments.push_back({at, at + length - 1, "国|省|市|ISP" + std::to_string(i % 37) + "|0"});
      at += length;
    }
    // Stretches the last range to the final address of the prefix. The second term fills the bits
    // below the shift: it adds nothing for IPv4 and sets the low 96 bits for IPv6.
    segments.back().last = base + (mk::Key(0xffff) << shift) + ((mk::Key(1) << shift) - 1);
    auto file = mk::BuildXdb(family, 1, segments);
    ASSERT_TRUE(file.ok()) << file.error().message();
    TempDir dir;
    dir.Write(family == 4 ? "ipv4.xdb" : "ipv6.xdb", file.value());
    const auto db = OpenOk(dir);
    ASSERT_TRUE(db);
    std::vector<mk::Key> probes;
    for (const auto& seg : segments) {
      // Both ends of each range and the address just outside each end, where an off-by-one in the
      // search would show. The address after the last range lies in the next prefix, which has no
      // entries.
      for (const mk::Key k : {seg.first - 1, seg.first, seg.last, seg.last + 1}) probes.push_back(k);
    }
    // The small random term reaches the lowest bits of IPv6 addresses, which the shifted offset
    // leaves at zero. For IPv4 it may carry an address slightly past the prefix, where the scan
    // expects a miss.
    for (int i = 0; i < 2000; ++i) probes.push_back(base + (mk::Key(rng() % 0x10000) << shift) + (rng() & 0xff));
    for (const mk::Key k : probes) {
      pelkora::Address16 a{};
      if (family == 4) {
        a = Addr("::ffff:0.0.0.0");
        for (int b = 0; b < 4; ++b) a[12 + b] = static_cast<std::uint8_t>(k >> (8 * (3 - b)));
      } else {
        for (int b = 0; b < 16; ++b) a[b] = static_cast<std::uint8_t>(k >> (8 * (15 - b)));
      }
      const mk::Segment* want = nullptr;
      // The plain scan that serves as the yardstick. The ranges do not overlap, so at most one of
      // them matches and it does not matter that the loop goes on after a hit.
      for (const auto& seg : segments) {
        if (seg.first <= k && k <= seg.last) want = &seg;
      }
      const auto got = db->LookupView(a);
      ASSERT_EQ(got.has_value(), want != nullptr) << static_cast<std::uint64_t>(k - base);
      if (want != nullptr) {
        // Cuts the ISP out of the segment's text, from "ISP" up to the last bar: "国|省|市|ISP5|0"
        // gives "ISP5".
        EXPECT_EQ(std::string(got->isp),
                  want->record.substr(want->record.find("ISP"), want->record.rfind('|') - want->record.find("ISP")));
      }
    }
  }
}

// Damage to a good file, and where it is found: at open (the structure
// every lookup relies on), or only by the whole check (single entries and
// records, which lookups check as they read them).
struct Damage {
  // A row is applied by copying the good image that suits the file name, running patch on the copy
  // and then opening it. A "v6" in the file name selects the IPv6 image, so the name decides the
  // family as well as the file that is written.
  const char* what;
  const char* file;
  std::function<void(std::string&)> patch;
  const char* fault;
  bool whole;  // found only by CheckEntries
};

std::vector<Damage> Damages(const std::string& good4, const std::string& good6) {
  // Offsets are read from the good IPv4 image and stored in the patches as numbers, so a patch
  // does not depend on what an earlier one did. The patches capture by value, because they run
  // after this function has returned.
  const auto* g = reinterpret_cast<const unsigned char*>(good4.data());
  const std::size_t first = xdb::ReadU32(g + xdb::kHdrFirst);
  const std::size_t last = xdb::ReadU32(g + xdb::kHdrLast);
  // The cell of 8.0.0.0/16 and its first entry.
  const std::size_t cell8 = xdb::kVectorOffset + (8 * 256) * xdb::kCellSize;
  // An IPv4 entry is 14 bytes: start and end address at 0 and 4, the record's length at 8 and its
  // offset at 10. The patches below use these positions, and entry8 + 14 is the start address of
  // the next entry.
  const std::size_t entry8 = xdb::ReadU32(g + cell8);
  using Patch = std::function<void(std::string&)>;
  const auto u16 = [](std::size_t at, std::uint16_t v) -> Patch {
    return [=](std::string& b) { xdb::PutU16(reinterpret_cast<unsigned char*>(b.data()) + at, v); };
  };
  const auto u32 = [](std::size_t at, std::uint32_t v) -> Patch {
    return [=](std::string& b) { xdb::PutU32(reinterpret_cast<unsigned char*>(b.data()) + at, v); };
  };
  const auto cut = [](std::size_t size) -> Patch { return [=](std::string& b) { b.resize(size); }; };
  const auto at32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  // Adding or subtracting 14 moves a pointer by one whole entry, so it stays aligned and only the
  // range checks can object, while 1 breaks the alignment. Cutting at last + 13 removes exactly
  // the final byte of the last entry.
  return {
      {"structure version", "ipv4.xdb", u16(xdb::kHdrStructure, 7), "unsupported structure version 7", false},
      {"index policy", "ipv4.xdb", u16(xdb::kHdrPolicy, 2), "index policy 2", false},
      {"IP version", "ipv4.xdb", u16(xdb::kHdrIpVersion, 6), "wrong family", false},
      {"unknown IP version", "ipv4.xdb", u16(xdb::kHdrIpVersion, 5), "unknown IP version 5", false},
      {"structure 2 for IPv6", "ipv6.xdb", u16(xdb::kHdrStructure, 2), "wrong family", false},
      {"pointer bytes", "ipv4.xdb", u16(xdb::kHdrPointerBytes, 8), "pointer bytes 8", false},
      {"first in the header", "ipv4.xdb", u32(xdb::kHdrFirst, 100), "inside the header", false},
      {"first after last", "ipv4.xdb", u32(xdb::kHdrFirst, at32(last + 14)), "after the last", false},
      {"last misaligned", "ipv4.xdb", u32(xdb::kHdrLast, at32(last - 1)), "not aligned", false},
      {"last past the end", "ipv4.xdb", u32(xdb::kHdrLast, at32(last + 14)), "truncated", false},
      {"cell past the index", "ipv4.xdb", u32(cell8 + 4, at32(last + 28)), "points outside", false},
      {"cell before the index", "ipv4.xdb", u32(cell8, at32(first - 14)), "points outside", false},
      {"cell inverted", "ipv4.xdb", u32(cell8 + 4, at32(entry8 - 14)), "points outside", false},
      {"cell off an entry boundary", "ipv4.xdb", u32(cell8, at32(entry8 + 1)), "entry boundary", false},
      {"cell of another prefix", "ipv4.xdb", u32(cell8 + xdb::kCellSize, at32(entry8)), "another prefix", true},
      {"record past the strings", "ipv4.xdb", u32(entry8 + 10, at32(first)), "record outside", true},
      {"record past the file", "ipv4.xdb", u32(entry8 + 10, 0xfffffff0u), "record outside", true},
      {"record in the index", "ipv4.xdb", u32(entry8 + 10, 300), "record outside", true},
      {"long record", "ipv4.xdb", u16(entry8 + 8, 0xffff), "record outside", true},
      {"inverted entry", "ipv4.xdb", u32(entry8, 0x0800ffffu), "start after its end", true},
      {"unsorted entries", "ipv4.xdb", u32(entry8 + 14, 0x08000000u), "out of order", true},
      {"record not UTF-8", "ipv4.xdb", [](std::string& b) { b[xdb::kRegionOffset] = '\xff'; }, "not UTF-8", true},
      {"record short of fields", "ipv4.xdb",
       [](std::string& b) {
         // Our records have seven fields: leave four.
         for (int i = 0; i < 3; ++i) b[b.find('|', xdb::kRegionOffset)] = 'x';
       },
       "fewer than five fields", true},
      {"empty", "ipv4.xdb", cut(0), "truncated", false},
      {"in the header", "ipv4.xdb", cut(100), "truncated", false},
      {"after the header", "ipv4.xdb", cut(xdb::kHeaderSize), "truncated", false},
      {"in the vector index", "ipv4.xdb", cut(xdb::kRegionOffset - 1), "truncated", false},
      {"in the strings", "ipv4.xdb", cut(xdb::kRegionOffset + 10), "truncated", false},
      {"in the entries", "ipv4.xdb", cut(first + 20), "truncated", false},
      {"last byte", "ipv4.xdb", cut(last + 13), "truncated", false},
      {"IPv6 data as IPv4", "ipv4.xdb", [=](std::string& b) { b = good6; }, "wrong family: holds IPv6 data", false},
      {"IPv4 data as IPv6", "ipv6.xdb", [=](std::string& b) { b = good4; }, "wrong family: holds IPv4 data", false},
      {"upstream IPv6 name", "ip2region_v6.xdb", [=](std::string& b) { b = good4; }, "wrong family", false},
  };
}

// Addresses in, around and between the fixture's ranges.
std::vector<pelkora::Address16> Probes() {
  // One list for both families, so it can be run against either file. It includes range edges,
  // addresses outside the fixture's ranges, and the lowest and highest address of each family.
  std::vector<pelkora::Address16> out;
  for (const char* a : {"0.0.0.0",         "1.0.0.1",
                        "1.0.1.255",       "2.0.3.4",
                        "2.1.0.9",         "8.0.0.0",
                        "8.0.0.1",         "8.0.127.255",
                        "8.0.128.1",       "8.1.2.3",
                        "8.200.1.1",       "8.255.255.255",
                        "9.0.0.7",         "10.20.30.40",
                        "255.255.255.255", "::",
                        "240e::1",         "2001:db8::12",
                        "2400::1",         "2401:ffff::1",
                        "2402::1",         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"})
    out.push_back(Addr(a));
  return out;
}

TEST(DatabaseTest, RefusesDamagedFiles) {
  const Fixture f;
  const std::string good4 = f.File(4);
  const std::string good6 = f.File(6);
  for (const Damage& c : Damages(good4, good6)) {
    SCOPED_TRACE(c.what);
    // The patch works on a fresh copy, so each row has exactly one kind of damage.
    std::string bytes = std::string(c.file).find("v6") != std::string::npos ? good6 : good4;
    c.patch(bytes);
    TempDir dir;
    dir.Write(c.file, bytes);
    const auto db = Database::Open(dir.str());
    const std::string prefix = (dir.path() / c.file).string() + ": ";
    if (!c.whole) {
      ASSERT_FALSE(db.ok());
      EXPECT_THAT(db.error().message(), HasSubstr(prefix));
      EXPECT_THAT(db.error().message(), HasSubstr(c.fault));
      continue;
    }
    // Open does not read every entry; lookups read only what they check.
    ASSERT_TRUE(db.ok()) << db.error().message();
    // The answers are not compared here. The lookups just have to return although an entry or a
    // record is damaged, before CheckEntries is asked to find that damage.
    for (const auto& a : Probes()) db.value()->LookupView(a);
    const pelkora::Error e = db.value()->CheckEntries();
    ASSERT_TRUE(e);
    EXPECT_THAT(e.message(), HasSubstr(prefix));
    EXPECT_THAT(e.message(), HasSubstr(c.fault));
  }
  TempDir dir;
  dir.Write("ipv4.xdb", good4);
  dir.Write("ipv6.xdb", good6);
  const auto db = OpenOk(dir);
  ASSERT_TRUE(db);
  // The same images without a patch must pass the whole check. This shows that the failures above
  // come from the patches and not from the fixture.
  EXPECT_FALSE(db->CheckEntries());
}

// A file that was sound when opened and is damaged afterwards, in any of the
// ways above: lookups answer what they can and read nothing outside the
// bytes (the file is in an exactly sized heap block here, so AddressSanitizer
// sees any read past it).
TEST(DatabaseTest, LookupsStayInsideAFileDamagedAfterOpen) {
  const Fixture f;
  const std::string good4 = f.File(4);
  const std::string good6 = f.File(6);
  for (const Damage& c : Damages(good4, good6)) {
    SCOPED_TRACE(c.what);
    const int family = std::string(c.file).find("v6") != std::string::npos ? 6 : 4;
    std::string patched = family == 6 ? good6 : good4;
    c.patch(patched);
    // Damage cannot change the size of a mapping: a cut file keeps its
    // length, with the rest zeroed.
    const std::string& good = family == 6 ? good6 : good4;
    // Besides padding a cut image with zeros, this makes the rows that swap in the other family's
    // image fit, since that image may be longer or shorter than the block.
    patched.resize(good.size(), '\0');
    const std::unique_ptr<unsigned char[]> bytes(new unsigned char[good.size()]);
    std::memcpy(bytes.get(), good.data(), good.size());
    // The reader is opened on the good bytes, so its opening checks pass. It works on the caller's
    // memory, and the copy two lines below therefore changes what its later lookups see. The block
    // must outlive the reader.
    auto reader = xdb::Reader::Open(bytes.get(), good.size(), family, c.file);
    ASSERT_TRUE(reader.ok()) << reader.error().message();
    std::memcpy(bytes.get(), patched.data(), good.size());
    // Neither the lookups nor the check have an expected result. Reaching the end without a report
    // from the sanitizer is what the test asks for.
    for (const auto& a : Probes()) reader.value().Find(a);
    reader.value().CheckEntries();
  }
}

TEST(DatabaseTest, NeedsAnAddressFileAndReadableSources) {
  TempDir empty;
  const auto none = Database::Open(empty.str());
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().message(), HasSubstr("no address data"));

  const Fixture f;
  TempDir dir;
  // Only the IPv6 file is written. One family is enough to open a database, and IPv4 lookups then
  // miss instead of failing.
  dir.Write("ipv6.xdb", f.File(6));
  dir.Write("sources.json", R"({"sources":[{"name":"ip2region","version":"2.3.0","licence":"Apache-2.0"}]})");
  const auto db = OpenOk(dir);
  ASSERT_TRUE(db);
  ASSERT_EQ(db->Sources().size(), 1u);
  EXPECT_EQ(db->Sources()[0].licence, "Apache-2.0");
  // A field missing from sources.json reads as an empty string.
  EXPECT_EQ(db->Sources()[0].attribution, "");
  EXPECT_FALSE(db->Lookup(Addr("1.0.0.1")));  // no IPv4 file
  EXPECT_EQ(db->CreatedV4(), 0u);

  // The name has the wrong type here. Unlike a missing sources.json, one that cannot be read this
  // way makes Open fail, and the message names the file.
  dir.Write("sources.json", R"({"sources":[{"name":7}]})");
  const auto bad = Database::Open(dir.str());
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), HasSubstr("sources.json: "));
}

#ifdef PELKORA_DEFAULT_DATA_DIR
TEST(DefaultDataTest, AnswersKnownAddresses) {
  // These tests read the data directory fixed at build time, not a fixture, so their expected
  // values hold for that data and have to be revisited when it is rebuilt from newer sources.
  const auto opened = Database::Open(PELKORA_DEFAULT_DATA_DIR);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const Database& db = *opened.value();
  CheckLookups(db, {
                       {"114.114.114.114", true, "中国", "江苏省", "南京市", nullptr},
                       {"::ffff:114.114.114.114", true, "中国", "江苏省", "南京市", nullptr},
                       {"223.5.5.5", true, "中国", "浙江省", "杭州市", "阿里云"},
                       {"202.96.128.86", true, "中国", "广东省", "广州市", "电信"},
                       // Tencent Cloud's resolver: AS132203's network by the name engineers use.
                       {"119.29.29.29", true, "中国", "北京", "北京市", "腾讯云"},
                       {"127.0.0.1", true, "", "", "内网IP", "内网IP"},
                       {"192.168.1.1", true, "", "", "内网IP", "内网IP"},
                   });
  // DB-IP places Google's IPv6 resolver in Canada (GeoLite2: the US); the
  // IPv4 one both place in the US.
  EXPECT_EQ(db.Lookup(Addr("8.8.8.8"))->country, "美国");
  EXPECT_EQ(db.Lookup(Addr("8.8.8.8"))->asn, 15169u);
  EXPECT_EQ(db.Lookup(Addr("1.1.1.1"))->country, "澳大利亚");
  // Chinese networks, CERNET2 among them, which the registry list places in
  // Australia.
  for (const char* a : {"2001:da8::1", "2001:250::1", "240e::1", "2409:8000::1", "2408:8000::1", "101.6.6.6"}) {
    const auto l = db.Lookup(Addr(a));
    // Stops at the first address without an answer, since the lines after it dereference the
    // result.
    ASSERT_TRUE(l) << a;
    EXPECT_EQ(l->country, "中国") << a;
    EXPECT_FALSE(l->isp.empty()) << a;
    EXPECT_NE(l->asn, 0u) << a;
    EXPECT_FALSE(l->as_name.empty()) << a;
  }
  // Matches the AS number that the converter test uses for the same network, so the built data and
  // the small example are held to one reading.
  EXPECT_EQ(db.Lookup(Addr("2001:da8::1"))->asn, 23910u);

  // The operator names the network that announces the address today: where
  // ip2region's records named a former owner or a transit brand, and where
  // an IPv6 network took a neighbour's name or kept its English one.
  for (const auto& [address, isp] : std::vector<std::pair<const char*, const char*>>{
           {"8.8.8.8", "谷歌"},
           {"116.184.0.1", "联通"},
           {"116.156.0.1", "联通"},
           {"116.164.0.1", "联通"},
           {"42.128.0.1", "铁通"},
           {"124.220.0.1", "腾讯云"},
           {"1.12.0.1", "腾讯云"},
           {"1.95.0.1", "华为云"},
           {"2001:da8::1", "教育网"},
           {"2400:da00::1", "百度云"},
           {"2407:c080::1", "华为云"},
           {"2401:1d40:1::1", "金山云"},
           {"2404:c2c0::1", "亚马逊"},
       }) {
    const auto l = db.Lookup(Addr(address));
    ASSERT_TRUE(l) << address;
    EXPECT_EQ(l->isp, isp) << address;
  }
  // A province where current evidence gives one, none where it is in doubt:
  // 1.12.0.0/16 was 北京 方正宽带 and is Tencent Cloud's in Guangdong now;
  // the Unicom block whose record said 辽宁 威瑞森 has only DB-IP's Beijing
  // fallback.
  EXPECT_EQ(db.Lookup(Addr("1.12.0.1"))->province, "广东省");
  EXPECT_EQ(db.Lookup(Addr("116.184.0.1"))->province, "");
  // Tencent Cloud's 124.220.0.0/14 read 北京 联通; DB-IP places it in Shanghai
  // now. Huawei Cloud's 1.95.0.0/16 read 北京 鹏博士; DB-IP names only
  // Guizhou's capital, a fallback.
  EXPECT_EQ(db.Lookup(Addr("124.220.0.1"))->province, "上海");
  EXPECT_EQ(db.Lookup(Addr("1.95.0.1"))->province, "");
  // Abroad, the state in Chinese.
  EXPECT_EQ(db.Lookup(Addr("8.8.8.8"))->province, "加利福尼亚州");

  // At least three sources have to be listed before the first is read by index. The checks below
  // also rely on their order, with ip2region first.
  ASSERT_GE(db.Sources().size(), 3u);
  EXPECT_EQ(db.Sources()[0].name, "ip2region");
  EXPECT_EQ(db.Sources()[0].version, "2.3.0");
  // ip2region's package is of 2022; its records are of its 2020-10-31 build.
  EXPECT_EQ(db.Sources()[0].date, "2022-05-25");
  EXPECT_EQ(db.Sources()[0].data_date, "2020-10-31");
  EXPECT_GT(db.CreatedV4(), 0u);
  EXPECT_GT(db.CreatedV6(), 0u);
}

// The reader's built-in naming (for upstream's files) is the naming the
// default data was built with.
TEST(DefaultDataTest, BuiltInCountryNamesMatchTheData) {
  std::ifstream in(fs::path(PELKORA_DEFAULT_DATA_DIR) / "sources.json");
  // With exceptions turned off, a missing or malformed file yields a discarded value. That value
  // contains no keys, so the next line fails the test cleanly instead of an exception ending it.
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(doc.contains("countries"));
  std::size_t checked = 0;
  for (const auto& [code, name] : doc["countries"].items()) {
    EXPECT_EQ(CountryNameForCode(code), name.get<std::string>())
        << code << ": regenerate country_names.inc with pelkora-mkxdb --country-table";
    ++checked;
  }
  // Guards against an empty or shortened country list, with which the loop above would pass while
  // comparing little or nothing.
  EXPECT_GT(checked, 240u);
  for (const auto& [code, name] : std::vector<std::pair<const char*, const char*>>{
           {"KR", "韩国"}, {"US", "美国"}, {"JP", "日本"}, {"HK", "中国"}, {"MO", "中国"}, {"TW", "中国"}})
    EXPECT_EQ(CountryNameForCode(code), name) << code;
}

// The mapped reader gives the records the reader it replaced gave, over
// 100,000 addresses: IPv4 uniform over the address space, IPv6 on the edges
// of random entries and just outside them (where gaps are).
TEST(DefaultDataTest, AgreesWithTheOldReader) {
  const auto opened = Database::Open(PELKORA_DEFAULT_DATA_DIR);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const Database& db = *opened.value();
  const std::string dir = PELKORA_DEFAULT_DATA_DIR;
  const auto old4 = reference::Reader::Load(dir + "/ipv4.xdb", 4);
  const auto old6 = reference::Reader::Load(dir + "/ipv6.xdb", 6);
  ASSERT_TRUE(old4 && old6);

  // Reads the IPv6 file a second time as raw bytes, so that the probes can be taken from its
  // entries without going through either reader.
  std::ifstream in(dir + "/ipv6.xdb", std::ios::binary);
  in.seekg(0, std::ios::end);
  std::string v6(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(v6.data(), static_cast<std::streamsize>(v6.size()));
  const auto* p = reinterpret_cast<const unsigned char*>(v6.data());
  const std::size_t first = xdb::ReadU32(p + xdb::kHdrFirst);
  // The header stores the offset of the first entry and of the last, not of the end, hence the
  // added one.
  const std::size_t entries = (xdb::ReadU32(p + xdb::kHdrLast) - first) / xdb::kEntrySizeV6 + 1;

  std::mt19937_64 rng(19);
  std::size_t found = 0;
  for (int i = 0; i < 100000; ++i) {
    pelkora::Address16 a{};
    const std::uint64_t r = rng();
    // Even rounds test IPv4 and odd rounds IPv6, 50,000 of each.
    const bool v4 = i % 2 == 0;
    if (v4) {
      a[10] = a[11] = 0xff;
      for (int b = 0; b < 4; ++b) a[12 + b] = static_cast<std::uint8_t>(r >> (8 * b));
    } else {
      // The random number is used twice: its remainder selects the entry and its top bit selects
      // the end address, 16 bytes after the start address. The key's bytes are in network order,
      // so they can be copied straight into the address.
      const unsigned char* e = p + first + (r % entries) * xdb::kEntrySizeV6 + ((r >> 63) ? 16 : 0);
      std::copy(e, e + 16, a.begin());
      // One in three steps off the edge, outward.
      if ((r >> 60 & 3) == 0) {
        // Adds or subtracts one across the sixteen bytes, starting with the last. An end address
        // goes up and a start address down. The loop goes on only while a byte wraps: ...00ff plus
        // one turns the last byte to 00 and carries, giving ...0100.
        for (int b = 15; b >= 0; --b) {
          if ((r >> 63) ? ++a[b] != 0 : a[b]-- != 0) break;
        }
      }
    }
    const auto want = (v4 ? *old4 : *old6).Find(a);
    const auto got = db.LookupView(a);
    // Misses have to agree as well. Only after that are the six fields compared, against the
    // reader of the matching family.
    ASSERT_EQ(got.has_value(), want.has_value()) << i;
    if (!got) continue;
    ++found;
    ASSERT_EQ(got->country, want->country) << i;
    ASSERT_EQ(got->province, want->province) << i;
    ASSERT_EQ(got->city, want->city) << i;
    ASSERT_EQ(got->isp, want->isp) << i;
    ASSERT_EQ(got->asn, want->asn) << i;
    ASSERT_EQ(got->as_name, want->as_name) << i;
  }
  // Agreement alone would also hold if both readers found nothing, so more than half of the probes
  // have to be hits.
  EXPECT_GT(found, 50000u);
}

// Every entry of a built xdb file: its range's size (addresses, or for IPv6
// /64 networks, saturated) and its record's seven fields ("0" read as
// empty).
void ForEachEntry(const std::string& path, int family,
                  const std::function<void(double size, const std::vector<std::string_view>&)>& fn) {
  // Decodes the entries directly instead of using the database, so the rules are checked on what
  // is stored. The views handed to fn point into the local copy of the file and are valid only
  // during the call, so a caller that wants to keep a field must copy it.
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(b.size(), xdb::kRegionOffset) << path;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const std::size_t size = family == 4 ? xdb::kEntrySizeV4 : xdb::kEntrySizeV6;
  const std::size_t first = xdb::ReadU32(p + xdb::kHdrFirst), last = xdb::ReadU32(p + xdb::kHdrLast);
  std::vector<std::string_view> fields;
  // The condition includes `last`, because that is the offset of the final entry itself.
  for (std::size_t at = first; at <= last; at += size) {
    const unsigned char* e = p + at;
    double n;
    std::size_t tail;
    if (family == 4) {
      // IPv4 bounds are stored as 32-bit numbers. The first is converted to double before the
      // subtraction, so adding one for the inclusive end cannot overflow even for the full address
      // range.
      n = static_cast<double>(xdb::ReadU32(e + 4)) - xdb::ReadU32(e) + 1.0;
      tail = 8;
    } else {
      // The first eight bytes of an IPv6 key, big-endian, number its /64 network. A range inside a
      // single /64 counts as 1.
      const auto high = [](const unsigned char* k) {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | k[i];
        return v;
      };
      n = static_cast<double>(high(e + 16) - high(e)) + 1.0;
      tail = 32;
    }
    // After the addresses come the record's length in two bytes, low byte first, and its offset in
    // four. The tail is at byte 8 for IPv4 and at byte 32 for IPv6, after the two addresses.
    const std::size_t length = static_cast<std::size_t>(e[tail]) | static_cast<std::size_t>(e[tail + 1]) << 8;
    const std::string_view record(b.data() + xdb::ReadU32(e + tail + 2), length);
    fields.clear();
    // Splits at each bar and adds the rest after the last one, so a record that ends in a bar
    // yields an empty final field. When no bar is left, npos serves as the length and takes
    // everything to the end.
    for (std::size_t from = 0;;) {
      const std::size_t bar = record.find('|', from);
      const std::string_view f = record.substr(from, bar == std::string_view::npos ? bar : bar - from);
      fields.push_back(f == "0" ? std::string_view() : f);
      if (bar == std::string_view::npos) break;
      from = bar + 1;
    }
    // The callback indexes the fields up to 6 without a check of its own, so exactly seven are
    // required here.
    ASSERT_EQ(fields.size(), 7u) << record;
    fn(n, fields);
  }
}

// The whole data against the naming rules: no range abroad named for a
// Chinese carrier or cloud its AS is not; one operator name per AS in both
// files (blocks the operators table names apart); states abroad only in
// iso-codes' Chinese names, so none in Latin letters and none under two
// names; China's provinces only as provinces.txt names them; no name the
// table's `=OLD NAME` lines spell otherwise.
TEST(DefaultDataTest, HoldsTheNamingRulesEverywhere) {
  const std::string tables = PELKORA_DATA_TABLES_DIR;
  auto operators = mk::ReadOperators(tables + "/operators.txt");
  ASSERT_TRUE(operators.ok()) << operators.error().message();
  auto provinces = mk::ReadProvinces(tables + "/provinces.txt");
  ASSERT_TRUE(provinces.ok()) << provinces.error().message();
  auto states = mk::ReadIsoSubdivisions(PELKORA_ISO_CODES_2_JSON, PELKORA_ISO_CODES_2_MO);
  ASSERT_TRUE(states.ok()) << states.error().message();
  mk::Naming naming;
  naming.operators = operators.value();
  // The transparent comparison lets these sets be searched with a string_view, without making a
  // string for each of the many entries. The three names set here for chinaNames are added to
  // those of provinces.txt.
  std::set<std::string, std::less<>> stateNames, chinaNames = {"香港", "澳门", "台湾省"};
  for (const auto& [key, zh] : states.value()) stateNames.insert(zh);
  for (const auto& p : provinces.value().all) chinaNames.insert(p.name);
  const std::set<std::string_view> chinese = {"电信",   "联通",   "移动",     "铁通",     "教育网",   "广电",
                                              "科技网", "阿里云", "阿里巴巴", "腾讯云",   "腾讯",     "华为云",
                                              "华为",   "百度云", "百度",     "金山云",   "金山",     "火山引擎",
                                              "京东云", "UCloud", "青云",     "世纪互联", "光环新网", "网易"};

  struct Count {
    double size = 0;
    std::size_t ranges = 0;
    std::vector<std::string> examples;
    // Counts each offence but keeps the text of the first five, so that a rule broken by thousands
    // of ranges still prints a short report.
    void Add(double n, std::string example) {
      size += n;
      if (++ranges <= 5) examples.push_back(std::move(example));
    }
  };
  std::map<std::string, std::array<Count, 2>> counts;  // rule → per family
  // Filled from both files before it is examined, so an AS that has one name in IPv4 and another
  // in IPv6 is caught, as well as one with two names in the same file.
  std::map<std::uint32_t, std::set<std::string>> names;
  std::map<std::pair<std::string, std::string>, double> statesSeen;  // (country, state) → IPv4 addresses
  for (const int family : {4, 6}) {
    const std::size_t f = family == 4 ? 0 : 1;
    std::string text;
    ForEachEntry(std::string(PELKORA_DEFAULT_DATA_DIR) + (family == 4 ? "/ipv4.xdb" : "/ipv6.xdb"), family,
                 [&](double n, const std::vector<std::string_view>& r) {
                   const std::string_view country = r[0], province = r[1], isp = r[3], iso = r[4], asName = r[6];
                   std::uint32_t asn = 0;
                   // An empty field leaves the number at the 0 set above, which stands for no AS.
                   std::from_chars(r[5].data(), r[5].data() + r[5].size(), asn);
                   text.clear();
                   for (std::string_view x : r) text.append(x).append("|");
                   const bool china = iso == "CN" || iso == "HK" || iso == "MO" || iso == "TW";
                   // A block the table names: its holder's, whoever announces it.
                   bool block = false;
                   // The callback gets no address, so a block is recognised by its operator name
                   // within the family. Ranges with such a name are left out of the carrier rule
                   // and of the one-name-per-AS rule, because their AS is the announcer's and may
                   // have another name.
                   for (const auto& b : naming.operators.blocks) block |= b.family == family && b.name == isp;
                   if (!country.empty() && !china && chinese.count(isp) != 0 && !block) {
                     // A Chinese operator's name is acceptable abroad only if the table names this
                     // very AS that way. A range without an AS, or whose AS merely learned the
                     // name, counts against the rule.
                     const mk::Operator op = mk::OperatorOf(mk::AsnInfo{asn, std::string(asName)}, naming);
                     if (asn == 0 || !op.listed || op.name != isp)
                       counts["a Chinese carrier's name abroad"][f].Add(n, text);
                   }
                   if (asn != 0 && !block) names[asn].emplace(isp);
                   if (naming.operators.aliases.count(std::string(isp)) != 0)
                     counts["a name the table spells otherwise"][f].Add(n, text);
                   if (!country.empty() && !china && !province.empty()) {
                     if (std::any_of(province.begin(), province.end(),
                                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }))
                       counts["a state in Latin letters"][f].Add(n, text);
                     // Checked apart from the Latin-letter rule, since a name can be in Chinese
                     // and still be no state, such as a city's.
                     if (stateNames.count(province) == 0)
                       counts["a state not in iso-codes' Chinese names"][f].Add(n, text);
                     // Sums addresses for each country and state. The checks after the loop use
                     // the keys to look for doubled names and the sums to see that a name is
                     // really in use.
                     if (family == 4) statesSeen[{std::string(country), std::string(province)}] += n;
                   }
                   if (china && !province.empty() && chinaNames.count(province) == 0)
                     counts["a province not in provinces.txt"][f].Add(n, text);
                 });
  }
  for (const auto& [asn, set] : names) {
    if (set.size() < 2) continue;
    std::string example = "AS" + std::to_string(asn) + ":";
    for (const auto& n : set) example += " " + n;
    // Filed under the first family's slot although the names may come from both files. The report
    // below adds the two slots, so the count is still complete.
    counts["an AS with two operator names"][0].Add(1, example);
  }
  // The same state under two names: one the other with a designation
  // (加利福尼亚, 加利福尼亚州).
  const auto designated = [](const std::string& shorter, const std::string& longer) {
    // True when the longer name is the shorter one plus exactly one designation: 加利福尼亚 and 加利福尼亚州
    // qualify. Equal names do not, because nothing is left over to match.
    if (longer.compare(0, shorter.size(), shorter) != 0) return false;
    const std::string_view rest = std::string_view(longer).substr(shorter.size());
    for (std::string_view d : {"州", "省", "都", "道", "府", "县", "区", "市"}) {
      if (rest == d) return true;
    }
    return false;
  };
  for (auto it = statesSeen.begin(); it != statesSeen.end(); ++it) {
    // The map is sorted by country and then by state, so the states of one country are neighbours
    // and the inner loop can stop at the first different country.
    for (auto jt = std::next(it); jt != statesSeen.end() && jt->first.first == it->first.first; ++jt) {
      const std::string& a = it->first.second;
      const std::string& b = jt->first.second;
      if (designated(a, b) || designated(b, a))
        counts["a state with two names"][0].Add(1, it->first.first + " " + a + " / " + b);
    }
  }
  for (const char* rule :
       {"a Chinese carrier's name abroad", "an AS with two operator names", "a name the table spells otherwise",
        "a state in Latin letters", "a state not in iso-codes' Chinese names", "a state with two names",
        "a province not in provinces.txt"}) {
    // Looking a rule up creates an empty count if nothing broke it, so each rule is printed, with
    // zeros where there was nothing to report.
    const auto& c = counts[rule];
    std::cout << rule << ": IPv4 " << c[0].ranges << " ranges (" << static_cast<std::uint64_t>(c[0].size)
              << " addresses), IPv6 " << c[1].ranges << " ranges\n";
    for (const auto& per : c) {
      for (const auto& e : per.examples) std::cout << "  " << e << "\n";
    }
    EXPECT_EQ(c[0].ranges + c[1].ranges, 0u) << rule;
  }
  // Networks these rules name anew, one name each in both files.
  for (const auto& [asn, name] :
       std::vector<std::pair<std::uint32_t, const char*>>{{24406, "CNNIC"},
                                                          {59078, "青云"},
                                                          {37958, "蓝汛"},
                                                          {55992, "360"},
                                                          {63646, "滴滴"},
                                                          {133865, "爱奇艺"},
                                                          {59029, "人民网"},
                                                          {4847, "CNIX"},
                                                          {58834, "广东广电"},
                                                          {9308, "世纪互联"},
                                                          {133558, "世纪互联"},
                                                          {9674, "远传电信"},
                                                          {749, "United States Department of Defense (DoD)"},
                                                          {7018, "AT&T Enterprises"},
                                                          {3320, "Deutsche Telekom"},
                                                          {174, "Cogent Communications"}}) {
    // An AS that does not occur in the data gives an empty set and fails here, so the check also
    // requires that each of these networks is present.
    EXPECT_EQ(names[asn], std::set<std::string>{name}) << "AS" << asn;
  }
  // States: one name each, never a city.
  for (const auto& [country, state] : std::vector<std::pair<const char*, const char*>>{
           {"美国", "加利福尼亚"}, {"德国", "法兰克福"}, {"英国", "伦敦"}, {"法国", "巴黎"}, {"德国", "Bayern"}})
    EXPECT_EQ(statesSeen.count({country, state}), 0u) << country << " " << state;
  // Asks for more than a hundred million addresses, so the full name has to carry the bulk of that
  // state's ranges and not just turn up somewhere. The inner parentheses keep the comma between
  // the braces from splitting the macro's arguments.
  EXPECT_GT((statesSeen[{"美国", "加利福尼亚州"}]), 1e8);
  // iso-codes' own translation stays.
  EXPECT_GT((statesSeen[{"荷兰", "菲仕兰省"}]), 0);
}

// Addresses the rules above changed, each as it reads now.
TEST(DefaultDataTest, AnswersAddressesTheRulesChanged) {
  const auto opened = Database::Open(PELKORA_DEFAULT_DATA_DIR);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const Database& db = *opened.value();
  // One address and the reading expected for it. Rows leave the province null where just the
  // country and the operator are being checked, and the loop then skips that comparison.
  struct Spot {
    const char* address;
    const char* country;
    const char* province;  // nullptr: any
    const char* isp;
  } spots[] = {
      // Foreign networks under their holders' names, not a Chinese carrier's.
      {"6.1.0.1", "美国", nullptr, "United States Department of Defense (DoD)"},
      {"11.0.0.1", "美国", nullptr, "United States Department of Defense (DoD)"},
      {"12.87.224.1", "美国", nullptr, "AT&T Enterprises"},
      {"2600:1700::1", "美国", nullptr, "AT&T Enterprises"},
      {"131.190.0.1", "美国", nullptr, "The Procter and Gamble"},
      {"64.103.0.1", "荷兰", nullptr, "CISCO SYSTEMS"},
      {"5.45.36.1", "德国", nullptr, "Hivelocity"},
      // Chinese networks of their own.
      {"1.2.4.8", "中国", "北京", "CNNIC"},
      {"139.198.0.1", "中国", nullptr, "青云"},
      {"2402:e7c0::1", "中国", nullptr, "青云"},
      {"223.202.4.1", "中国", nullptr, "蓝汛"},
      {"106.75.0.1", "中国", nullptr, "UCloud"},
      {"2402:4e00::", "中国", nullptr, "腾讯云"},
      // IPv6 countries with a second signal; DB-IP places Cloudflare in
      // Canada in both families, and nothing outweighs it.
      {"2001:4860:4860::8888", "美国", nullptr, "谷歌"},
      {"8.8.8.8", "美国", "加利福尼亚州", "谷歌"},
      {"2606:4700:4700::1111", "加拿大", nullptr, "Cloudflare"},
      // Cloud blocks in the region DB-IP gives now, not the 2020 record's.
      {"159.75.0.1", "中国", "广东省", "腾讯云"},
      {"175.178.0.1", "中国", "广东省", "腾讯云"},
      {"101.35.0.1", "中国", "上海", "腾讯云"},
      {"47.118.0.1", "中国", "浙江省", "阿里云"},
  };
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.address);
    const auto l = db.Lookup(Addr(s.address));
    // An address without an answer ends the test here, since the comparisons below dereference the
    // result.
    ASSERT_TRUE(l);
    EXPECT_EQ(l->country, s.country);
    if (s.province != nullptr) {
      EXPECT_EQ(l->province, s.province);
    }
    EXPECT_EQ(l->isp, s.isp);
  }
}
#endif

}  // namespace
}  // namespace service::data
