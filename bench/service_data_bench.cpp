// SPDX-License-Identifier: Apache-2.0
// Lookups in the default address data (ipv4.xdb and ipv6.xdb of the build),
// on one thread, over a million random addresses per family:
//   IPv4  uniform over the whole address space
//   IPv6  the first or last address of a random entry of the file, so every
//         lookup searches a populated prefix (random 128-bit values would
//         mostly fall into empty prefixes and measure nothing)
// Lookup builds the answer's strings; LookupView returns views into the
// loaded file. Open measures loading and checking both files.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/default_database.h"
#include "service/data/database.h"
#include "service/data/xdb.h"

namespace {

using service::data::Database;
using Address = pelkora::Address16;

constexpr std::size_t kAddresses = 1 << 20;

const Database& Db() { return bench::DefaultDatabase(); }

const std::vector<Address>& V4() {
  static const auto addresses = [] {
    std::mt19937_64 rng(4);
    std::vector<Address> out(kAddresses);
    for (auto& a : out) {
      a = Address{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
      const std::uint64_t r = rng();
      for (int i = 0; i < 4; ++i) a[12 + i] = static_cast<std::uint8_t>(r >> (8 * i));
    }
    return out;
  }();
  return addresses;
}

const std::vector<Address>& V6() {
  static const auto addresses = [] {
    std::ifstream in(std::string(PELKORA_DEFAULT_DATA_DIR) + "/ipv6.xdb", std::ios::binary);
    in.seekg(0, std::ios::end);
    std::string file(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(file.data(), static_cast<std::streamsize>(file.size()));
    const auto* p = reinterpret_cast<const unsigned char*>(file.data());
    namespace xdb = service::data::xdb;
    const std::size_t first = xdb::ReadU32(p + xdb::kHdrFirst);
    const std::size_t entries = (xdb::ReadU32(p + xdb::kHdrLast) - first) / xdb::kEntrySizeV6 + 1;
    std::mt19937_64 rng(6);
    std::vector<Address> out(kAddresses);
    for (auto& a : out) {
      const std::uint64_t r = rng();
      const unsigned char* e = p + first + (r % entries) * xdb::kEntrySizeV6 + ((r >> 63) ? 16 : 0);
      std::copy(e, e + 16, a.begin());
    }
    return out;
  }();
  return addresses;
}

// `mask` + 1 addresses are cycled through: all of them (memory bound), or
// a few thousand whose data stays in the CPU caches (the lookup's own cost).
void Lookups(benchmark::State& state, const std::vector<Address>& addresses, bool view,
             std::size_t mask = kAddresses - 1) {
  const Database& db = Db();
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    const Address& a = addresses[i++ & mask];
    if (view) {
      auto r = db.LookupView(a);
      found += r.has_value();
      benchmark::DoNotOptimize(r);
    } else {
      auto r = db.Lookup(a);
      found += r.has_value();
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}

void BM_LookupV4(benchmark::State& state) { Lookups(state, V4(), false); }
void BM_LookupViewV4(benchmark::State& state) { Lookups(state, V4(), true); }
void BM_LookupV6(benchmark::State& state) { Lookups(state, V6(), false); }
void BM_LookupViewV6(benchmark::State& state) { Lookups(state, V6(), true); }

constexpr std::size_t kHot = 4096 - 1;
void BM_LookupViewV4Hot(benchmark::State& state) { Lookups(state, V4(), true, kHot); }
void BM_LookupViewV6Hot(benchmark::State& state) { Lookups(state, V6(), true, kHot); }

void BM_Open(benchmark::State& state) {
  for (auto _ : state) {
    auto db = Database::Open(PELKORA_DEFAULT_DATA_DIR);
    benchmark::DoNotOptimize(db);
  }
  state.counters["mapped"] = static_cast<double>(Db().MappedBytes());
}

BENCHMARK(BM_LookupV4);
BENCHMARK(BM_LookupViewV4);
BENCHMARK(BM_LookupV6);
BENCHMARK(BM_LookupViewV6);
BENCHMARK(BM_LookupViewV4Hot);
BENCHMARK(BM_LookupViewV6Hot);
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
