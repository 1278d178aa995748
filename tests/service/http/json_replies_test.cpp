// SPDX-License-Identifier: Apache-2.0
// The lookup and version replies as the app and scripts read them.
#include "service/http/json_replies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace service::http {
namespace {

TEST(JsonReplies, LookupRepliesAlwaysHaveEveryField) {
  const data::Location l{"中国", "江苏省", "南京市", "", 4134, "CHINANET-BACKBONE"};
  auto j = nlohmann::json::parse(LookupJson(LookupRet::Ok, &l));
  EXPECT_EQ(j["ret"], 0);
  EXPECT_EQ(j["data"]["country"], "中国");
  EXPECT_EQ(j["data"]["city"], "南京市");
  EXPECT_EQ(j["data"]["isp"], "");
  EXPECT_TRUE(j["data"]["asn"].is_number_unsigned());
  EXPECT_EQ(j["data"]["asn"], 4134);
  EXPECT_EQ(j["data"]["as_name"], "CHINANET-BACKBONE");
  for (const LookupRet ret : {LookupRet::NotAnAddress, LookupRet::Unknown}) {
    j = nlohmann::json::parse(LookupJson(ret, &l));  // a location beside a failure is not shown
    EXPECT_EQ(j["ret"], static_cast<int>(ret));
    EXPECT_EQ(j["data"]["country"], "");
    EXPECT_EQ(j["data"]["asn"], 0);
    EXPECT_EQ(j["data"]["as_name"], "");
    EXPECT_EQ(j["data"].size(), 6u);
  }
  // Broken UTF-8 from a data file still gives valid JSON.
  const data::Location bad{"\xff\xfe", "", "", "", 0, ""};
  EXPECT_TRUE(nlohmann::json::accept(LookupJson(LookupRet::Ok, &bad)));
}

TEST(JsonReplies, LookupReplyIsTheDocumentedText) {
  const data::LocationView l{"美国", "", "", "Level3", 3356, "LEVEL3"};
  std::string out = "kept";
  AppendLookupJson(out, LookupRet::Ok, &l);
  EXPECT_EQ(out, R"(kept{"ret":0,"msg":"ok","data":{"country":"美国","province":"","city":"","isp":"Level3",)"
                 R"("asn":3356,"as_name":"LEVEL3"}})");
}

TEST(JsonReplies, VersionReplyIsReproducible) {
  VersionInfo info;
  info.version = "0.1.0";
  info.createdV4 = 1700000000;
  info.createdV6 = 1600000000;
  auto j = nlohmann::json::parse(VersionJson(info));
  EXPECT_EQ(j["version"], "0.1.0");
  EXPECT_EQ(j["build_time"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(j["data"]["ipv6"], "2020-09-13T12:26:40Z");
  EXPECT_TRUE(j["sources"].is_array());
  EXPECT_TRUE(j["oldest_source"].is_null());

  info.sources = {
      {"a", "1", "CC0-1.0", "", "2026-06-17"}, {"b", "2.3.0", "MIT", "", "2022-05-25"}, {"c", "4", "MIT", "", ""}};
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{10};
  j = nlohmann::json::parse(VersionJson(info, now));
  EXPECT_EQ(j["sources"][1]["version"], "2.3.0");
  EXPECT_EQ(j["sources"][1]["date"], "2022-05-25");
  EXPECT_EQ(j["oldest_source"], nlohmann::json({{"name", "b"}, {"date", "2022-05-25"}, {"age_days", 1666}}));
  EXPECT_EQ(j["sources"][1]["data_date"], "2022-05-25");  // the package's, where the data has no date of its own

  // A package whose records are older than itself: its age is the records'.
  info.sources = {{"a", "1", "CC0-1.0", "", "2019-01-01"}, {"ip2region", "2.3.0", "MIT", "", "2022-05-25", "2018-10-31"}};
  j = nlohmann::json::parse(VersionJson(info, now));
  EXPECT_EQ(j["sources"][1]["date"], "2022-05-25");
  EXPECT_EQ(j["sources"][1]["data_date"], "2018-10-31");
  EXPECT_EQ(j["oldest_source"], nlohmann::json({{"name", "ip2region"}, {"date", "2018-10-31"}, {"age_days", 2968}}));
}

TEST(JsonReplies, OldestSourceSkipsUnreadableDates) {
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
  struct DateCase {
    std::vector<const char*> dates;
    const char* oldest;  // nullptr: none
    std::int64_t days;
  } cases[] = {
      {{}, nullptr, 0},
      {{"", "2025-13-01", "2025-02-30", "25-01-01", "2025-1-1x", "2025-01-01x"}, nullptr, 0},
      {{"2025-12-31", "bad", "2025-12-01"}, "2025-12-01", 31},
      {{"2026-01-01"}, "2026-01-01", 0},
      {{"2026-02-01"}, "2026-02-01", -31},  // a clock behind the data
  };
  for (const DateCase& c : cases) {
    std::vector<data::Source> sources;
    for (const char* d : c.dates) sources.push_back({"s", "1", "", "", d});
    const auto got = OldestSource(sources, now);
    ASSERT_EQ(got.has_value(), c.oldest != nullptr) << (c.oldest ? c.oldest : "none");
    if (!got) continue;
    EXPECT_EQ(got->date, c.oldest);
    EXPECT_EQ(got->days, c.days);
  }
}

}  // namespace
}  // namespace service::http
