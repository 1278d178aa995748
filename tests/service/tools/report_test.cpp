// SPDX-License-Identifier: Apache-2.0
// The plain-text result: mtr's report columns in 80 columns, the lines
// under each row in 100, and what a row without answers reads.
#include "service/tools/report.h"

#include <gtest/gtest.h>

#include <sstream>

namespace service::tools {
namespace {

const auto kStart = std::chrono::system_clock::from_time_t(1798769045);  // 2027-01-01T02:04:05Z

ReportRow answered(int number, std::string address, int sent, int received, double ms) {
  ReportRow r;
  r.number = number;
  r.addresses = {std::move(address)};
  r.sent = sent;
  r.received = received;
  r.last = r.avg = r.best = r.worst = ms;
  return r;
}

ReportRow silent(int number, int sent) {
  ReportRow r;
  r.number = number;
  r.sent = sent;
  return r;
}

TEST(Report, ReadsLikeMtrsReport) {
  std::vector<ReportRow> rows;
  rows.push_back(answered(1, "113.96.1.1", 10, 10, 0.412));
  rows[0].avg = 0.5;
  rows[0].best = 0.3;
  rows[0].worst = 0.9;
  rows[0].stdev = 0.18;
  rows[0].where = "中国 广东省 广州市 · 电信 · AS4134 CHINANET";
  rows.push_back(silent(2, 10));
  rows.push_back(answered(3, "202.97.94.1", 10, 7, 31.25));
  rows[2].addresses.push_back("202.97.94.5");
  rows[2].worst = 1234.5;  // past the column's one decimal
  rows[2].limited = true;
  rows[2].where = "中国 · 电信 · AS4134 CHINANET · 电信 163";
  rows[2].reasons = {"!H 主机不可达"};
  rows.push_back(silent(4, 10));  // the target, which never answered
  EXPECT_EQ(ReportText({"MTR", "67.215.1.1", "probe-gz", kStart}, rows, {"线路: 163"}),
            "工具: MTR\n"
            "目标: 67.215.1.1\n"
            "时间: 2027-01-01T02:04:05Z\n"
            "HOST: probe-gz                Loss%   Snt   Last   Avg  Best  Wrst StDev\n"
            "  1.|-- 113.96.1.1             0.0%    10    0.4   0.5   0.3   0.9   0.2\n"
            "        中国 广东省 广州市 · 电信 · AS4134 CHINANET\n"
            "  2.|-- ???                      --    10     --    --    --    --    --\n"
            "        (无响应)\n"
            "  3.|-- 202.97.94.1           30.0%    10   31.2  31.2  31.2  1234   0.0\n"
            "    |-- 202.97.94.5\n"
            "        中国 · 电信 · AS4134 CHINANET · 电信 163\n"
            "        (丢包只在这一跳：回应限速)\n"
            "        !H 主机不可达\n"
            "  4.|-- ???                  100.0%    10    0.0   0.0   0.0   0.0   0.0\n"
            "线路: 163\n");
}

// Every line of the table within 80 columns and every line under a row
// within 100, however long the addresses, the host name and the places.
TEST(Report, KeepsToItsWidths) {
  const std::string v6 = "2001:db8:1234:5678:9abc:def0:1234:5678";
  const std::string longPlace =
      "中国 内蒙古自治区 呼伦贝尔市 · 中国电信股份有限公司内蒙古分公司呼伦贝尔市分公司城域网 · AS4134 "
      "CHINANET-BACKBONE No.31,Jin-rong Street · 电信 163";
  const std::string longWord(130, 'x');
  struct Case {
    std::string host;
    std::vector<ReportRow> rows;
  } cases[] = {
      {"h", {answered(1, v6, 3, 3, 1.0)}},
      {std::string(64, 'n'), {answered(1, "192.0.2.1", 3, 3, 1.0)}},
      {"h", {answered(1, "192.0.2.1", 3, 3, 99999.0)}},
      {"h",
       [&] {
         ReportRow r = answered(1, v6, 3, 3, 1.0);
         r.where = longPlace;
         r.reasons = {longWord, longPlace + longPlace};
         return std::vector<ReportRow>{r};
       }()},
  };
  for (const auto& c : cases) {
    const std::string text = ReportText({"MTR", "t", c.host, kStart}, c.rows, {});
    SCOPED_TRACE(text);
    std::istringstream lines(text);
    std::string line;
    bool table = false;
    while (std::getline(lines, line)) {
      if (line.starts_with("HOST:")) table = true;
      if (!table) continue;
      const bool under = line.starts_with("        ") && line.find_first_not_of(' ') == 8;
      EXPECT_LE(DisplayWidth(line), under ? kReportDetailColumns : kReportTableColumns) << line;
    }
    // Nothing is cut away: every address and word is still there.
    for (const auto& r : c.rows) {
      for (const auto& a : r.addresses) EXPECT_NE(text.find(a), std::string::npos);
    }
    EXPECT_NE(text.find("HOST: " + c.host), std::string::npos);
  }
  // A long address or host name takes its own line; the numbers stay in
  // their columns on the next.
  const std::string text = ReportText({"MTR", "t", "h", kStart}, {answered(1, v6, 3, 3, 1.0)}, {});
  EXPECT_NE(text.find("  1.|-- " + v6 + "\n" + std::string(36, ' ') + "   0.0%     3    1.0"), std::string::npos)
      << text;
}

TEST(Report, ColumnsCountWideCharactersTwice) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  EXPECT_EQ(DisplayWidth("电信 163"), 8u);
  EXPECT_EQ(DisplayWidth("（无响应）"), 10u);
  EXPECT_EQ(DisplayWidth("\xff"), 1u);
}

TEST(Report, RowsOfTimesReckonAsMtrDoes) {
  const ReportRow r = RowOfTimes(1, {"127.0.0.1"}, 5, {1, 2, 3, 4});
  EXPECT_EQ(r.sent, 5);
  EXPECT_EQ(r.received, 4);
  EXPECT_EQ(r.last, 4);
  EXPECT_DOUBLE_EQ(r.avg, 2.5);
  EXPECT_EQ(r.best, 1);
  EXPECT_EQ(r.worst, 4);
  EXPECT_NEAR(r.stdev, 1.2910, 1e-4);
  const ReportRow none = RowOfTimes(2, {}, 4, {});
  EXPECT_EQ(none.received, 0);
  EXPECT_FALSE(none.last);
  EXPECT_EQ(RowOfTimes(3, {"x"}, 1, {7}).stdev, 0);
}

}  // namespace
}  // namespace service::tools
