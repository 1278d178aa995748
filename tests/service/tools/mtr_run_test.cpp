// SPDX-License-Identifier: Apache-2.0
// The MTR round driver on loopback: with the prober, and with rounds of
// the system's real traceroute.
#include "service/tools/mtr_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "service/tools/mtr.h"

namespace service::tools {
namespace {

// Runs the driver into a pipe and returns its status and output.
std::pair<int, std::string> drive(const std::string& address, const std::string& rounds, bool traceroute = true) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  MtrOptions options;
  options.interval = std::chrono::milliseconds(50);
  options.traceroute = traceroute;
  const int status = RunMtr(address, rounds, options, fds[1]);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return {status, out};
}

TEST(MtrRun, RoundsOnLoopback) {
  for (const bool traceroute : {true, false}) {
    for (const char* target : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(std::string(traceroute ? "traceroute " : "prober ") + target);
      const auto [status, out] = drive(target, "3", traceroute);
      ASSERT_EQ(status, 0) << out;
      EXPECT_EQ(out.find("== mtr probes ") != std::string::npos, !traceroute) << out;
      MtrRounds m(target);
      std::size_t from = 0;
      for (std::size_t nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1) {
        const std::string_view line(out.data() + from, nl - from);
        EXPECT_NE(m.Read(line), MtrRounds::Line::Unknown) << line;
      }
      EXPECT_EQ(m.RoundsDone(), 3) << out;
      EXPECT_EQ(m.RoundsPlanned(), 3);
      const auto hops = m.Hops();
      ASSERT_EQ(hops.size(), 1u) << out;
      EXPECT_EQ(hops[0].addresses, std::vector<std::string>{target});
      EXPECT_EQ(hops[0].sent, 3);
      EXPECT_EQ(hops[0].received, 3);
    }
  }
}

TEST(MtrRun, BadArgumentsRunNothing) {
  for (const auto& [address, rounds] : std::vector<std::pair<std::string, std::string>>{{"127.0.0.1", "0"},
                                                                                        {"127.0.0.1", "101"},
                                                                                        {"127.0.0.1", "+3"},
                                                                                        {"127.0.0.1", ""},
                                                                                        {"-n", "3"},
                                                                                        {"localhost", "3"},
                                                                                        {"127.1", "3"},
                                                                                        {"::1%lo", "3"}}) {
    const auto [status, out] = drive(address, rounds);
    EXPECT_EQ(status, 2) << address << " " << rounds;
    EXPECT_EQ(out.find("== mtr round"), std::string::npos) << out;
    EXPECT_NE(out.find("参数错误"), std::string::npos) << out;
  }
  EXPECT_EQ(ParseMtrRounds("10"), 10);
  EXPECT_EQ(ParseMtrRounds("100"), kMtrMaxRounds);
  EXPECT_EQ(ParseMtrRounds("010"), 0);
}

}  // namespace
}  // namespace service::tools
