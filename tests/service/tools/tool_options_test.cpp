// SPDX-License-Identifier: Apache-2.0
#include "service/tools/tool_options.h"

#include <gtest/gtest.h>

namespace service::tools {
namespace {

using pelkora::Tool;
using std::chrono::milliseconds;

struct Case {
  Tool tool;
  bool ipv6;
  bool personal;
  const char* query;
  // Either the options read (as their query) or the reason refused.
  const char* read;
  const char* refused;
};

// Each option at and past its bounds, under both policies; values the tool
// does not take and the key are left alone.
const Case kCases[] = {
    {Tool::Ping, false, true, "", "count=4&interval=1&size=56", nullptr},
    {Tool::Ping, false, true, "count=100&interval=0.2&size=1472&key=abc", "count=100&interval=0.2&size=1472", nullptr},
    {Tool::Ping, false, true, "count=101", nullptr, "次数必须是1到100之间的整数。"},
    {Tool::Ping, false, true, "count=0", nullptr, "次数必须是1到100之间的整数。"},
    {Tool::Ping, false, true, "count=04", nullptr, "次数必须是1到100之间的整数。"},
    {Tool::Ping, false, true, "count=-1", nullptr, "次数必须是1到100之间的整数。"},
    {Tool::Ping, false, true, "count=&interval=", nullptr, "次数必须是1到100之间的整数。"},
    {Tool::Ping, false, true, "interval=0.199", nullptr, "间隔必须在0.2到10秒之间，最多三位小数。"},
    {Tool::Ping, false, true, "interval=10.001", nullptr, "间隔必须在0.2到10秒之间，最多三位小数。"},
    {Tool::Ping, false, true, "interval=2.25", "count=4&interval=2.25&size=56", nullptr},
    {Tool::Ping, false, true, "interval=1.", nullptr, "间隔必须在0.2到10秒之间，最多三位小数。"},
    {Tool::Ping, false, true, "interval=0.0005", nullptr, "间隔必须在0.2到10秒之间，最多三位小数。"},
    {Tool::Ping, false, true, "interval=1e1", nullptr, "间隔必须在0.2到10秒之间，最多三位小数。"},
    {Tool::Ping, false, true, "size=1473", nullptr, "大小（字节）必须是16到1472之间的整数。"},
    {Tool::Ping, true, true, "size=1453", nullptr, "大小（字节）必须是16到1452之间的整数。"},
    {Tool::Ping, true, true, "size=1452", "count=4&interval=1&size=1452", nullptr},
    {Tool::Ping, false, true, "size=15", nullptr, "大小（字节）必须是16到1472之间的整数。"},
    {Tool::Ping, false, false, "count=20&interval=1", "count=20&interval=1&size=56", nullptr},
    {Tool::Ping, false, false, "count=21", nullptr, "次数必须是1到20之间的整数。"},
    {Tool::Ping, false, false, "interval=0.9", nullptr, "间隔必须在1到10秒之间，最多三位小数。"},
    {Tool::Ping, false, true, "protocol=bogus&rounds=0&probes=9", "count=4&interval=1&size=56", nullptr},
    {Tool::Tcping, false, true, "port=443&count=100", "port=443&count=100", nullptr},
    {Tool::Tcping, false, true, "port=65536", nullptr, "端口必须是1到65535之间的整数。"},
    {Tool::Tcping, false, true, "port=0", nullptr, "端口必须是1到65535之间的整数。"},
    {Tool::Tcping, false, false, "count=21", nullptr, "次数必须是1到20之间的整数。"},
    {Tool::Tcping, false, true, "interval=0.1&size=9999", "port=80&count=4", nullptr},
    {Tool::Traceroute, false, true, "", "protocol=udp&port=80&probes=1", nullptr},
    {Tool::Traceroute, false, true, "protocol=icmp&probes=3", "protocol=icmp&port=80&probes=3", nullptr},
    {Tool::Traceroute, false, true, "protocol=tcp&port=443", "protocol=tcp&port=443&probes=1", nullptr},
    {Tool::Traceroute, false, true, "protocol=TCP", nullptr, "协议只能是 udp、icmp 或 tcp。"},
    {Tool::Traceroute, false, true, "probes=4", nullptr, "每跳探测数必须是1到3之间的整数。"},
    {Tool::Traceroute, false, false, "probes=0", nullptr, "每跳探测数必须是1到3之间的整数。"},
    {Tool::Traceroute, false, true, "count=500&rounds=99", "protocol=udp&port=80&probes=1", nullptr},
    {Tool::Mtr, true, true, "rounds=30&interval=0.2&protocol=icmp&probes=2",
     "protocol=icmp&port=80&probes=2&rounds=30&interval=0.2", nullptr},
    {Tool::Mtr, false, true, "rounds=101", nullptr, "轮数必须是1到100之间的整数。"},
    {Tool::Mtr, false, false, "rounds=21", nullptr, "轮数必须是1到20之间的整数。"},
    {Tool::Mtr, false, false, "interval=0.5", nullptr, "间隔必须在1到10秒之间，最多三位小数。"},
    {Tool::Mtr, false, false, "rounds=20&interval=10", "protocol=udp&port=80&probes=1&rounds=20&interval=10", nullptr},
};

TEST(ToolOptions, ParsedAndBoundedByThePolicy) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(pelkora::InfoOf(c.tool).name) + (c.ipv6 ? " v6 " : " v4 ") +
                 (c.personal ? "personal " : "public ") + c.query);
    const auto got = ParseToolOptions(c.tool, c.ipv6, c.query, BoundsFor(c.personal));
    if (c.read != nullptr) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(OptionsQuery(c.tool, got.value()), c.read);
      // What the form sends back is read as the same options.
      const auto again = ParseToolOptions(c.tool, c.ipv6, OptionsQuery(c.tool, got.value()), BoundsFor(c.personal));
      ASSERT_TRUE(again);
      EXPECT_EQ(again.value(), got.value());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.refused);
    }
  }
}

TEST(ToolOptions, EveryPublicBoundIsWithinThePersonalOne) {
  const auto within = [](Range inner, Range outer) { return inner.min >= outer.min && inner.max <= outer.max; };
  EXPECT_TRUE(within(kPublicBounds.count, kPersonalBounds.count));
  EXPECT_TRUE(within(kPublicBounds.pingInterval, kPersonalBounds.pingInterval));
  EXPECT_TRUE(within(kPublicBounds.sizeV4, kPersonalBounds.sizeV4));
  EXPECT_TRUE(within(kPublicBounds.sizeV6, kPersonalBounds.sizeV6));
  EXPECT_TRUE(within(kPublicBounds.probes, kPersonalBounds.probes));
  EXPECT_TRUE(within(kPublicBounds.rounds, kPersonalBounds.rounds));
  EXPECT_TRUE(within(kPublicBounds.roundInterval, kPersonalBounds.roundInterval));
}

// The run bound grows with the series: the largest ping asks for 16.5 min.
TEST(ToolOptions, PlannedTimeGrowsWithCountAndInterval) {
  ToolOptions o;
  EXPECT_EQ(PlannedTime(Tool::Ping, o), milliseconds(3000 + 2000));
  o.count = 100;
  o.interval = milliseconds(10000);
  EXPECT_EQ(PlannedTime(Tool::Ping, o), milliseconds(99 * 10000 + 2000));
  EXPECT_EQ(PlannedTime(Tool::Tcping, o), milliseconds(100 * 2000));
  o.rounds = 30;
  EXPECT_EQ(PlannedTime(Tool::Mtr, o), milliseconds(30 * 10000));
  EXPECT_EQ(SecondsText(milliseconds(200)), "0.2");
  EXPECT_EQ(SecondsText(milliseconds(1050)), "1.05");
}

}  // namespace
}  // namespace service::tools
