// SPDX-License-Identifier: Apache-2.0
// Throughput of the address searches against RE2 running the same regular
// expressions, on generated texts of 10 and 100 MB that hold one address at
// the very end:
//   prose      words, numbers, version numbers, clock times, hex runs,
//              hardware addresses and Chinese text
//   dots       dense with dots and near-miss numbers (IPv4's worst case)
//   colons     dense with colons and near-miss hex groups (IPv6's worst case)
// Each run checks that the match is the address at the end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <tuple>

#include "ipquery/ipquery.h"
#include "tests/ipquery/search_oracle.h"

namespace {

constexpr std::string_view kIPv4Tail = "203.0.113.7";
constexpr std::string_view kIPv6Tail = "2001:db8::7";

std::string digits(std::mt19937_64& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
  return s;
}

// The parts one after another. (Chains of operator+ on strings trip a false
// -Wrestrict in GCC 12 at -O3.)
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (const std::string_view p : parts) s += p;
  return s;
}

std::string field(std::mt19937_64& rng) { return digits(rng, 1 + static_cast<int>(rng() % 3)); }

std::string proseFragment(std::mt19937_64& rng) {
  static constexpr std::string_view kWords[] = {"the",
                                                "server",
                                                "answered",
                                                "after",
                                                "a",
                                                "deadline",
                                                "bad",
                                                "cafe",
                                                "face",
                                                "decade",
                                                "feed",
                                                "build",
                                                "release",
                                                "notes",
                                                "port",
                                                "ping",
                                                "latency",
                                                "was",
                                                "fine",
                                                "and",
                                                "then",
                                                "it",
                                                "failed",
                                                "again",
                                                "服务器在上海，延迟很低。",
                                                "检测到新的版本，请更新。",
                                                "日志",
                                                "：",
                                                "，",
                                                "。",
                                                "(",
                                                ")",
                                                "-",
                                                ",",
                                                "."};
  switch (rng() % 12) {
    case 0: return std::to_string(rng() % 100000);                            // a plain number
    case 1: return cat({"v", field(rng), ".", field(rng), ".", field(rng)});  // version numbers
    case 2: return cat({field(rng), ".", field(rng), ".", field(rng), "-rc", field(rng)});
    case 3: return cat({digits(rng, 2), ":", digits(rng, 2), ":", digits(rng, 2)});  // clock time
    case 4: {
      static constexpr std::string_view kHex = "0123456789abcdef";
      std::string s = rng() % 2 ? "0x" : "";
      for (int i = 0; i < 8 + static_cast<int>(rng() % 32); ++i) s += kHex[rng() % 16];
      return s;
    }
    case 5: return cat({"aa:bb:cc:", digits(rng, 2), ":ee:ff"});  // a hardware address
    case 6: return "3.14";
    default: return std::string(kWords[rng() % std::size(kWords)]);
  }
}

std::string dotsFragment(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return cat({field(rng), ".", field(rng), ".", field(rng)});                        // three fields
    case 1: return cat({field(rng), ".", field(rng), ".", field(rng), ".", digits(rng, 4)});   // a long last field
    case 2: return cat({digits(rng, 4), ".", field(rng), ".", field(rng), ".", field(rng)});   // a long first field
    case 3: return cat({"v", field(rng), ".", field(rng), ".", field(rng), ".", field(rng)});  // a word before
    case 4: return cat({field(rng), ".", field(rng), ".", field(rng), ".", field(rng), "_"});  // a word after
    default: return cat({field(rng), "..", field(rng), ".", field(rng), ".", field(rng)});
  }
}

std::string colonsFragment(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0: return cat({digits(rng, 2), ":", digits(rng, 2), ":", digits(rng, 2)});
    case 1: return cat({"aa:bb:cc:dd:ee:", digits(rng, 2)});
    case 2: return cat({"1:2:3:4:5:6:7:8:", field(rng)});  // nine groups
    case 3: return cat({"fffff::", field(rng)});           // a five-digit group
    case 4: return cat({"1::2::", field(rng)});            // two "::"
    default: return cat({"::ffff:a00:", field(rng)});      // IPv4-mapped
  }
}

enum class Kind { kProse, kDots, kColons };

std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::kProse: return "prose";
    case Kind::kDots: return "dots";
    case Kind::kColons: return "colons";
  }
  return "?";
}

// The text of one kind and size, without any address until its last bytes.
// Made once per (kind, size, tail) and kept for the whole run.
const std::string& text(Kind kind, std::size_t size, std::string_view tail) {
  static std::map<std::tuple<Kind, std::size_t, std::string_view>, std::string> cache;
  auto [it, fresh] = cache.try_emplace({kind, size, tail});
  if (!fresh) return it->second;
  std::string& s = it->second;
  std::mt19937_64 rng(static_cast<std::uint64_t>(size) * 3 + static_cast<std::uint64_t>(kind));
  s.reserve(size + 64);
  while (s.size() + tail.size() + 1 < size) {
    switch (kind) {
      case Kind::kProse: s += proseFragment(rng); break;
      case Kind::kDots: s += dotsFragment(rng); break;
      case Kind::kColons: s += colonsFragment(rng); break;
    }
    s += ' ';
  }
  s += tail;
  return s;
}

using Search = std::function<std::string_view(std::string_view)>;

void run(benchmark::State& state, Kind kind, std::size_t size, std::string_view tail, const Search& search) {
  const std::string& t = text(kind, size, tail);
  const std::string_view want(t.data() + t.size() - tail.size(), tail.size());
  for (auto _ : state) {
    const std::string_view got = search(t);
    benchmark::DoNotOptimize(got.data());
    if (got.data() != want.data() || got.size() != want.size()) {
      state.SkipWithError("the match is not the address at the end");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(t.size()));
}

void add(const std::string& name, Kind kind, std::string_view tail, const Search& search,
         std::initializer_list<std::size_t> sizesMB = {10, 100}) {
  for (const std::size_t mb : sizesMB) {
    const std::string full = name + "/" + std::string(kindName(kind)) + "/" + std::to_string(mb) + "MB";
    benchmark::RegisterBenchmark(full.c_str(),
                                 [=](benchmark::State& state) { run(state, kind, mb << 20, tail, search); })
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Search ours4 = [](std::string_view t) { return ipquery::IPv4Pattern.FindString(t); };
  const Search re2v4 = [](std::string_view t) { return ipquery::oracle::re2FindIPv4(t); };
  const Search ours6 = [](std::string_view t) { return ipquery::ExtractIPv6(t); };
  const Search re2v6 = [](std::string_view t) { return ipquery::oracle::re2ExtractIPv6(t); };
  for (const Kind kind : {Kind::kProse, Kind::kDots}) {
    add("ipv4/ours", kind, kIPv4Tail, ours4);
    add("ipv4/re2", kind, kIPv4Tail, re2v4);
  }
  for (const Kind kind : {Kind::kProse, Kind::kDots, Kind::kColons}) {
    add("ipv6/ours", kind, kIPv6Tail, ours6);
    add("ipv6/re2", kind, kIPv6Tail, re2v6, {10});  // a minute per run at 100 MB
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
