// SPDX-License-Identifier: Apache-2.0
// The cost of one tick of the watcher's monitor: an idle one (nothing was
// copied) and one that finds a new 1 MB text. A tick here is what the monitor
// thread does on a real one: wake up, check, go back to waiting; the clock is
// moved by hand so that no real period passes.
//
// Counters per tick: calls into the native functions, and allocations with
// operator new anywhere in the process while the tick ran.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "clipboard/watcher.h"
#include "tests/clipboard/fakes.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// Out of line, so that the compiler never pairs an inlined free with a new.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) std::abort();
  return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace clipboard {
namespace {

using testing::FakeClock;
using testing::FakePasteboard;

constexpr auto kPeriod = Watcher::kDefaultInterval;

void Report(benchmark::State& state, int nativeCalls, int textReads, std::uint64_t allocations) {
  const auto perTick = [&](double total) {
    return benchmark::Counter(total / static_cast<double>(state.iterations()));
  };
  state.counters["native_calls/tick"] = perTick(nativeCalls);
  state.counters["text_reads/tick"] = perTick(textReads);
  state.counters["allocations/tick"] = perTick(static_cast<double>(allocations));
}

// A running watcher over a scripted clipboard, with a handler that does nothing.
struct Running {
  Running() {
    watcher.OnTextChange([](const std::string& text) { benchmark::DoNotOptimize(text.data()); });
    started = !watcher.Start() && clock.AwaitIdle();
  }
  ~Running() { watcher.Stop(); }

  FakePasteboard board;
  FakeClock clock;
  Watcher watcher{board.natives(), clock};
  bool started = false;
};

void BM_IdleTick(benchmark::State& state) {
  Running running;
  if (!running.started) {
    state.SkipWithError("the watcher did not start");
    return;
  }
  FakePasteboard& board = running.board;
  const int counts = board.CountReads();
  const int texts = board.TextReads();
  const std::uint64_t allocations = g_allocations.load();
  for (auto _ : state) {
    if (!running.clock.Tick(kPeriod)) {
      state.SkipWithError("a tick was not taken");
      break;
    }
  }
  const std::uint64_t allocated = g_allocations.load() - allocations;
  const int textReads = board.TextReads() - texts;
  Report(state, board.CountReads() - counts + textReads, textReads, allocated);
}
BENCHMARK(BM_IdleTick)->UseRealTime();  // the work is on the monitor thread

void BM_ChangeOf1MBText(benchmark::State& state) {
  Running running;
  if (!running.started) {
    state.SkipWithError("the watcher did not start");
    return;
  }
  FakePasteboard& board = running.board;
  // Two texts that differ in their last byte only: the comparison with the
  // last text reads them whole.
  std::string texts[2] = {std::string(1 << 20, 'a'), std::string(1 << 20, 'a')};
  texts[1].back() = 'b';
  const int counts = board.CountReads();
  const int reads = board.TextReads();
  std::uint64_t allocated = 0;
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    board.Copy(texts[i++ % 2]);
    state.ResumeTiming();
    const std::uint64_t before = g_allocations.load();
    if (!running.clock.Tick(kPeriod)) {
      state.SkipWithError("a tick was not taken");
      break;
    }
    allocated += g_allocations.load() - before;
  }
  const int textReads = board.TextReads() - reads;
  Report(state, board.CountReads() - counts + textReads, textReads, allocated);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_ChangeOf1MBText)->UseRealTime();

}  // namespace
}  // namespace clipboard

BENCHMARK_MAIN();
