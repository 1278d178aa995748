// SPDX-License-Identifier: Apache-2.0
// What a tool page adds to a run: every line read, located and written as
// HTML, head to foot, for a 30-hop traceroute (three probes a hop, public
// addresses, so that each hop is a lookup in the default data) and for a
// four-echo ping. A traceroute takes tens of milliseconds at the very least
// (30 hops of round trips); the page should be a few microseconds of that.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/default_database.h"
#include "service/data/database.h"
#include "service/http/tool_page.h"

namespace {

using service::data::Database;

const Database& Db() { return bench::DefaultDatabase(); }

std::vector<std::string> traceLines() {
  std::vector<std::string> lines = {"traceroute to 8.8.8.8 (8.8.8.8), 30 hops max, 60 byte packets"};
  for (int hop = 1; hop <= 30; ++hop) {
    char line[160];
    std::snprintf(line, sizeof line, "%2d  %d.%d.%d.1  %d.%03d ms  %d.%03d ms  %d.%03d ms", hop, 30 + hop * 6,
                  hop * 7 % 256, hop * 13 % 256, hop, hop * 17 % 1000, hop, hop * 19 % 1000, hop, hop * 23 % 1000);
    lines.push_back(line);
  }
  return lines;
}

void BM_TraceroutePage30Hops(benchmark::State& state) {
  const Database& db = Db();
  const auto lines = traceLines();
  service::tools::ToolRequest request;
  request.tool = service::tools::Tool::Traceroute;
  request.address = "8.8.8.8";
  std::size_t bytes = 0;
  for (auto _ : state) {
    service::http::ToolPage page(request, [&db](const auto& a) { return db.LookupView(a); });
    std::string out = page.Head();
    for (const auto& line : lines) out += page.Line(line);
    out += page.Foot(service::http::RunEnd::Finished);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TraceroutePage30Hops);

void BM_PingPage(benchmark::State& state) {
  const std::vector<std::string> lines = {
      "PING 8.8.8.8 (8.8.8.8) 56(84) bytes of data.",
      "64 bytes from 8.8.8.8: icmp_seq=1 ttl=115 time=10.2 ms",
      "64 bytes from 8.8.8.8: icmp_seq=2 ttl=115 time=11.4 ms",
      "no answer yet for icmp_seq=3",
      "64 bytes from 8.8.8.8: icmp_seq=4 ttl=115 time=9.87 ms",
      "",
      "--- 8.8.8.8 ping statistics ---",
      "4 packets transmitted, 3 received, 25% packet loss, time 3004ms",
      "rtt min/avg/max/mdev = 9.870/10.490/11.400/0.658 ms",
  };
  service::tools::ToolRequest request;
  request.address = "8.8.8.8";
  for (auto _ : state) {
    service::http::ToolPage page(request, nullptr);
    std::string out = page.Head();
    for (const auto& line : lines) out += page.Line(line);
    out += page.Foot(service::http::RunEnd::Finished);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PingPage);

}  // namespace

BENCHMARK_MAIN();
