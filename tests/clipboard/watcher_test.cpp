// SPDX-License-Identifier: Apache-2.0
#include "clipboard/watcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clipboard/privacy.h"
#include "tests/clipboard/fakes.h"

namespace clipboard {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FakeClock;
using testing::FakePasteboard;
using testing::Gate;
using testing::Notices;
using testing::Recorder;

// Drives a real Watcher through a scripted clipboard and a clock moved by hand, and checks what
// reaches the handler and how often the clipboard is read. A test copies something, moves the
// clock, waits until the monitor thread is idle again, and then compares the recorder's texts and
// the board's read counts. That wait has to come before the checks, since the monitor runs on its
// own thread. Once a monitor has ended, tests wait for its stop instead, because nothing will
// become idle again. The last tests cover a real clock and the rules for privacy markers.
constexpr auto kPeriod = Watcher::kDefaultInterval;

class WatcherTest : public ::testing::Test {
 protected:
  // Start returns an error that tests true on failure, hence ASSERT_FALSE. Waiting for idle
  // settles the baseline first, so a copy made after this call counts as a change. A failed ASSERT
  // leaves this helper but not the test that called it.
  void StartWatching() {
    ASSERT_FALSE(watcher->Start());
    ASSERT_TRUE(clock.AwaitIdle());
  }
  // Inside a fixture this member hides the free Tick() below, which builds a Step instead of
  // moving the clock.
  void Tick() { ASSERT_TRUE(clock.Tick(kPeriod)); }

  FakePasteboard board;
  FakeClock clock;
  Recorder recorder;
  // Declared last and so destroyed first, while the board and the clock it works with still exist.
  std::unique_ptr<Watcher> watcher = std::make_unique<Watcher>(board.natives(), clock);
};

// What the user does between ticks, and what the handler must have seen.
struct Step {
  enum Kind { kCopy, kCopyNonText, kCounterTo, kTick } kind;
  std::string text;
  std::int64_t counter = 0;
};
Step Copy(std::string text) { return {Step::kCopy, std::move(text)}; }
Step CopyImage() { return {Step::kCopyNonText, {}}; }
// Moves the counter and leaves the text as it is, which a copy cannot do.
Step CounterTo(std::int64_t value) { return {Step::kCounterTo, {}, value}; }
Step Tick() { return {Step::kTick, {}}; }

struct Sequence {
  const char* name;
  // When unset, nothing is copied before Start and the board has no text to read.
  std::optional<std::string> baseline;  // on the clipboard at Start
  std::vector<Step> steps;
  std::vector<std::string> reports;
};

// Every sequence plays the same whether the watcher reads the counter at
// every tick or sleeps until the clipboard tells of a change.
class SequenceTest : public WatcherTest, public ::testing::WithParamInterface<std::tuple<Sequence, Notices>> {};

// The fixture's watcher polls, so it is replaced before Start by one with the notices under test.
// One Tick is long enough for either mode: a full period also covers kNoticeSettle.
TEST_P(SequenceTest, ReportsEachNewNonEmptyText) {
  const Sequence& s = std::get<0>(GetParam());
  watcher = std::make_unique<Watcher>(board.natives(std::get<1>(GetParam())), clock);
  if (s.baseline) board.Copy(*s.baseline);
  watcher->OnTextChange(recorder.Handler());
  StartWatching();
  for (const Step& step : s.steps) {
    switch (step.kind) {
      case Step::kCopy: board.Copy(step.text); break;
      case Step::kCopyNonText: board.CopyNonText(); break;
      case Step::kCounterTo: board.SetCount(step.counter); break;
      case Step::kTick: Tick(); break;
    }
  }
  EXPECT_EQ(recorder.Texts(), s.reports);
}

// Nine sequences in two modes give 18 tests. In SmallerCounterIsAChange the counter goes 1, 2,
// then -7: the check compares for difference, not for growth, and reports B. In
// CopiesThatEndWhereTheyBeganNothing it goes from 1 to 3, but the text is A again, so the
// comparison with the last text keeps it silent.
INSTANTIATE_TEST_SUITE_P(
    Watcher, SequenceTest,
    ::testing::Combine(
        ::testing::Values(
            Sequence{"BaselineNeverReported", "A", {Tick(), Copy("A"), Tick()}, {}},
            Sequence{"SameTextTwiceOnce", {}, {Copy("A"), Tick(), Copy("A"), Tick()}, {"A"}},
            Sequence{
                "ImageInBetweenKeepsLastText", {}, {Copy("A"), Tick(), CopyImage(), Tick(), Copy("A"), Tick()}, {"A"}},
            Sequence{"BackAndForthAllReported",
                     {},
                     {Copy("A"), Tick(), Copy("B"), Tick(), Copy("A"), Tick()},
                     {"A", "B", "A"}},
            Sequence{"EmptyTextIgnoredAndKeepsLastText",
                     {},
                     {Copy(""), Tick(), Copy("A"), Tick(), Copy(""), Tick(), Copy("A"), Tick()},
                     {"A"}},
            Sequence{"SeveralCopiesInOnePeriodTheLast", {}, {Copy("A"), Copy("B"), Copy("C"), Tick()}, {"C"}},
            Sequence{
                "CopiesThatEndWhereTheyBeganNothing", {}, {Copy("A"), Tick(), Copy("B"), Copy("A"), Tick()}, {"A"}},
            Sequence{"TextCutAtNul", {}, {Copy("1.1.1.1\0secret"s), Tick()}, {"1.1.1.1"}},
            Sequence{"SmallerCounterIsAChange", {}, {Copy("A"), Tick(), Copy("B"), CounterTo(-7), Tick()}, {"A", "B"}}),
        ::testing::Values(Notices::kNone, Notices::kGiven)),
    [](const ::testing::TestParamInfo<std::tuple<Sequence, Notices>>& param) {
      // Test names must be unique within the suite, and each sequence runs twice, so the mode goes
      // into the name.
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) == Notices::kNone ? "_Polled" : "_Noticed");
    });

TEST_F(WatcherTest, IdleTickReadsOnlyTheCounter) {
  watcher->OnTextChange(recorder.Handler());
  StartWatching();  // the baseline: one text read, one counter read
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(board.CountReads(), 1 + 5);
  EXPECT_EQ(board.TextReads(), 1);
  board.Copy("A");
  Tick();
  // The moved counter leads to one more text read: one for the baseline, one for A.
  EXPECT_EQ(board.TextReads(), 2);
  EXPECT_THAT(recorder.Texts(), ElementsAre("A"));
}

// A watcher whose clipboard tells of its changes.
class NoticedWatcherTest : public WatcherTest {
 protected:
  // The base has already built the board and the clock, so they can be used here to replace its
  // polling watcher.
  NoticedWatcherTest() { watcher = std::make_unique<Watcher>(board.natives(Notices::kGiven), clock); }
};

TEST_F(NoticedWatcherTest, IdleCostsNoCallsAndNoWakeups) {
  watcher->OnTextChange(recorder.Handler());
  StartWatching();  // the baseline: one text read, one counter read
  EXPECT_TRUE(clock.WaitingForChange());
  // A polling watcher would have 100 ticks fall due here. This one must still be waiting for a
  // change, with no reads beyond the baseline.
  clock.Advance(100 * kPeriod);
  ASSERT_TRUE(clock.AwaitIdle());
  EXPECT_TRUE(clock.WaitingForChange());
  EXPECT_EQ(board.CountReads(), 1);
  EXPECT_EQ(board.TextReads(), 1);
}

TEST_F(NoticedWatcherTest, AChangeIsCheckedOnceSoonAfterItsNotice) {
  struct Case {
    std::chrono::nanoseconds copiedAfter;  // since the last check (or Start)
    int copies;
  };
  // Wherever a copy falls on the old 500 ms grid, it is checked kNoticeSettle
  // after its notice; a burst of copies gives one check, of the last.
  const Case cases[] = {{200ms, 1}, {500ms, 1}, {1300ms, 1}, {499ms, 3}, {0ms, 1}};
  watcher->OnTextChange(recorder.Handler());
  StartWatching();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copiedAfter.count());
    clock.Advance(c.copiedAfter);
    ASSERT_TRUE(clock.AwaitIdle());
    // Taken once the monitor is idle and before the copies, so that the reads of this round can be
    // told from earlier ones.
    const int reads = board.CountReads();
    std::vector<std::string> expected = recorder.Texts();
    // The time makes the text differ from that of the round before; an equal text would not be
    // reported.
    const std::string text = "at " + std::to_string(clock.Elapsed().count()) + " #";
    // The clock stands still during the burst, so one due time holds for every copy in it.
    const std::chrono::nanoseconds due = clock.Elapsed() + kNoticeSettle;
    for (int i = 1; i <= c.copies; ++i) board.Copy(text + std::to_string(i));
    expected.push_back(text + std::to_string(c.copies));
    ASSERT_TRUE(clock.AwaitIdle());
    // Idle now means that the notice has been taken up and the monitor has gone from waiting for a
    // change to waiting for a deadline.
    EXPECT_EQ(clock.WaitingFor(), due);
    EXPECT_EQ(board.CountReads(), reads);  // nothing read yet
    // Moves exactly onto the deadline, which is enough because the fake clock counts a deadline as
    // reached when now equals it.
    clock.Advance(due - clock.Elapsed());
    ASSERT_TRUE(clock.AwaitIdle());
    EXPECT_TRUE(clock.WaitingForChange());
    EXPECT_EQ(board.CountReads(), reads + 1);
    EXPECT_EQ(recorder.Texts(), expected);
  }
}

TEST_F(NoticedWatcherTest, AChangeDuringACheckIsCheckedSoonAfterIt) {
  Gate entered, release;
  watcher->OnTextChange([&](const std::string& text) {
    recorder.Handler()(text);
    // Blocks for A alone; the check of B then runs through.
    if (text == "A") {
      entered.Open();
      ASSERT_TRUE(release.Wait());
    }
  });
  StartWatching();
  board.Copy("A");
  ASSERT_TRUE(clock.AwaitIdle());
  clock.Advance(kNoticeSettle);
  // B must be copied while the check of A is running. Without this wait it could arrive before
  // that check and replace A.
  ASSERT_TRUE(entered.Wait());
  board.Copy("B");        // heard while the check runs
  clock.Advance(1750ms);  // the check takes long
  release.Open();
  ASSERT_TRUE(clock.AwaitIdle());
  // The settle time counts from the end of the long check, not from the notice. With a settle time
  // of S, the check of A starts at S, ends at S + 1750 ms, and B is due at 2S + 1750 ms.
  EXPECT_EQ(clock.WaitingFor(), kNoticeSettle + 1750ms + kNoticeSettle);
  clock.Advance(kNoticeSettle);
  ASSERT_TRUE(clock.AwaitIdle());
  EXPECT_TRUE(clock.WaitingForChange());
  EXPECT_THAT(recorder.Texts(), ElementsAre("A", "B"));
  EXPECT_EQ(board.CountReads(), 1 + 2);
}

TEST_F(NoticedWatcherTest, StopEndsAnIdleWaitAndLateNoticesAreHarmless) {
  watcher->OnTextChange(recorder.Handler());
  StartWatching();
  // A copy of the listener held outside the watcher, as a platform might hold one, so it can be
  // called after the watcher is destroyed.
  const std::function<void()> listener = board.LastListener();
  ASSERT_TRUE(listener);
  ASSERT_TRUE(clock.WaitingForChange());
  watcher->Stop();
  ASSERT_TRUE(clock.AwaitStops(1));
  listener();  // after Stop
  board.Copy("A");
  watcher.reset();
  listener();  // after the watcher is gone
  board.Copy("B");
  EXPECT_THAT(recorder.Texts(), IsEmpty());
  // The one read is the baseline: neither the late notices nor the copies led to a check.
  EXPECT_EQ(board.CountReads(), 1);
}

TEST_F(NoticedWatcherTest, HandlerMayDestroyTheWatcher) {
  watcher->OnTextChange([&](const std::string& text) {
    recorder.Handler()(text);
    // The reset comes last, so the handler does not touch the watcher once it is gone.
    watcher.reset();
  });
  StartWatching();
  board.Copy("A");
  ASSERT_TRUE(clock.AwaitIdle());
  // Advance and not Tick: Tick would wait for an idle monitor, and after this check there is none,
  // so it would fail after 10 s.
  clock.Advance(kPeriod);
  ASSERT_TRUE(clock.AwaitStops(1));  // the thread ends on its own
  board.Copy("B");                   // its notices were released with it, or are harmless
  EXPECT_THAT(recorder.Texts(), ElementsAre("A"));
}

// A refused watch is no error for Start; the watcher falls back to polling. The count is one
// baseline read, three idle ticks and the tick after the copy.
TEST(WatcherNotices, RefusedNoticesMeanTheCounterIsReadAtEveryTick) {
  FakePasteboard board;
  FakeClock clock;
  Recorder recorder;
  Watcher watcher(board.natives(Notices::kRefused), clock);
  watcher.OnTextChange(recorder.Handler());
  ASSERT_FALSE(watcher.Start());
  ASSERT_TRUE(clock.AwaitIdle());
  EXPECT_FALSE(clock.WaitingForChange());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clock.Tick(kPeriod));
  board.Copy("A");
  ASSERT_TRUE(clock.Tick(kPeriod));
  EXPECT_EQ(board.CountReads(), 1 + 4);
  EXPECT_THAT(recorder.Texts(), ElementsAre("A"));
}

TEST_F(WatcherTest, WithoutHandlerChangesAreStillTracked) {
  StartWatching();
  board.Copy("A");
  Tick();
  // Registering a handler does not replay the text found earlier, as the next Tick shows.
  watcher->OnTextChange(recorder.Handler());
  Tick();
  board.Copy("A");  // seen already, though nobody heard of it
  Tick();
  EXPECT_THAT(recorder.Texts(), IsEmpty());
  board.Copy("B");
  Tick();
  EXPECT_THAT(recorder.Texts(), ElementsAre("B"));

  watcher->OnTextChange(nullptr);  // silences reports
  board.Copy("C");
  Tick();
  EXPECT_THAT(recorder.Texts(), ElementsAre("B"));
}

// Reads without a monitor running. A native null, as for an image, is an empty text and not an
// error.
TEST_F(WatcherTest, GetTextCutsAtNulAndReadsNonTextAsEmpty) {
  board.Copy("8.8.8.8\0rest"s);
  auto text = watcher->GetText();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "8.8.8.8");
  board.CopyNonText();
  text = watcher->GetText();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(), "");
}

TEST_F(WatcherTest, SecondStartFailsAndChangesNothing) {
  watcher->OnTextChange(recorder.Handler());
  StartWatching();
  // Copied between the two starts on purpose: if the second Start took a baseline, A would be
  // swallowed by it.
  board.Copy("A");
  const pelkora::Error err = watcher->Start();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "clipboard monitor already running");
  Tick();
  // No new baseline was taken (A is reported) and one monitor checked once.
  EXPECT_THAT(recorder.Texts(), ElementsAre("A"));
  EXPECT_EQ(board.CountReads(), 2);
}

TEST_F(WatcherTest, StopBeforeStartAndStopTwiceHaveNoEffect) {
  watcher->OnTextChange(recorder.Handler());
  watcher->Stop();
  watcher->Stop();
  StartWatching();  // works normally
  board.Copy("A");
  Tick();
  watcher->Stop();
  watcher->Stop();
  // Stop does not wait for the monitor, so its end is awaited before the read count is taken as
  // final.
  ASSERT_TRUE(clock.AwaitStops(1));
  const int reads = board.CountReads();
  board.Copy("B");
  clock.Advance(10 * kPeriod);
  EXPECT_EQ(board.CountReads(), reads);  // no monitor is left
  EXPECT_THAT(recorder.Texts(), ElementsAre("A"));
}

TEST_F(WatcherTest, RestartAfterStopTakesAFreshBaselineAndSignal) {
  watcher->OnTextChange(recorder.Handler());
  StartWatching();
  board.Copy("A");
  Tick();
  watcher->Stop();
  ASSERT_TRUE(clock.AwaitStops(1));
  board.Copy("B");  // while stopped: the next baseline
  // The new monitor needs an unfired signal, since a fired one stays fired and would end it at
  // once. The Tick that follows shows that B, copied while stopped, is baseline and not news.
  StartWatching();
  Tick();
  board.Copy("C");
  Tick();
  EXPECT_THAT(recorder.Texts(), ElementsAre("A", "C"));
  watcher->Stop();
  // The clock counts stops over all its monitors, so the second one brings the count to two.
  EXPECT_TRUE(clock.AwaitStops(2));
}

TEST_F(WatcherTest, CheckUnderWayWhenStopReturnsCompletes) {
  Gate entered, release;
  watcher->OnTextChange([&](const std::string& text) {
    entered.Open();
    ASSERT_TRUE(release.Wait());
    recorder.Handler()(text);
  });
  StartWatching();
  board.Copy("A");
  clock.Advance(kPeriod);
  ASSERT_TRUE(entered.Wait());
  // Were Stop to wait for the monitor here, both would hang until the gate's 10 s ran out, because
  // release is opened after Stop returns.
  watcher->Stop();  // returns while the handler still runs
  release.Open();
  ASSERT_TRUE(clock.AwaitStops(1));
  EXPECT_THAT(recorder.Texts(), ElementsAre("A"));
}

// Stop works from inside the handler, but Start there returns an error and leaves the watcher
// stopped. Once the old monitor has ended, a start from outside works again.
TEST_F(WatcherTest, HandlerMayStopAndTheWatcherRestartsFromOutside) {
  std::vector<std::string> fromInside;
  watcher->OnTextChange([&](const std::string& text) {
    recorder.Handler()(text);
    watcher->Stop();
    // The caller is the stopped monitor itself: it cannot wait for itself.
    fromInside.push_back(watcher->Start().message());
  });
  StartWatching();
  board.Copy("A");
  clock.Advance(kPeriod);
  // The stop is counted after the handler has returned, and under the clock's lock, so fromInside
  // can be read here without a lock of its own.
  ASSERT_TRUE(clock.AwaitStops(1));
  EXPECT_THAT(fromInside, ElementsAre("clipboard monitor cannot restart from its own handler"));

  StartWatching();
  board.Copy("B");
  clock.Advance(kPeriod);
  ASSERT_TRUE(clock.AwaitStops(2));
  EXPECT_THAT(recorder.Texts(), ElementsAre("A", "B"));
}

TEST_F(WatcherTest, HandlerMayReplaceItself) {
  Recorder second;
  watcher->OnTextChange([&](const std::string& text) {
    recorder.Handler()(text);
    // Called while this very handler runs. The new one applies from the next report: A goes to the
    // first recorder, B to the second.
    watcher->OnTextChange(second.Handler());
  });
  StartWatching();
  board.Copy("A");
  Tick();
  board.Copy("B");
  Tick();
  EXPECT_THAT(recorder.Texts(), ElementsAre("A"));
  EXPECT_THAT(second.Texts(), ElementsAre("B"));
}

TEST_F(WatcherTest, HandlerMayDestroyTheWatcher) {
  watcher->OnTextChange([&](const std::string& text) {
    recorder.Handler()(text);
    watcher.reset();
  });
  StartWatching();
  board.Copy("A");
  clock.Advance(kPeriod);
  ASSERT_TRUE(clock.AwaitStops(1));  // the thread ends on its own
  EXPECT_THAT(recorder.Texts(), ElementsAre("A"));
}

TEST(WatcherSetText, OwnTextIsNotReportedButLaterCopiesAre) {
  for (const bool lateCounter : {false, true}) {
    SCOPED_TRACE(lateCounter ? "counter moves late" : "counter moves with the write");
    FakePasteboard board;
    FakeClock clock;
    Recorder recorder;
    Watcher watcher(board.natives(), clock);
    if (lateCounter) board.CountWritesLate();
    watcher.OnTextChange(recorder.Handler());
    ASSERT_FALSE(watcher.Start());
    ASSERT_TRUE(clock.AwaitIdle());
    ASSERT_FALSE(watcher.SetText("1.2.3.4"));
    EXPECT_EQ(board.Text(), "1.2.3.4");
    if (lateCounter) board.BumpCount();
    ASSERT_TRUE(clock.Tick(kPeriod));
    EXPECT_THAT(recorder.Texts(), IsEmpty());
    board.Copy("B");
    ASSERT_TRUE(clock.Tick(kPeriod));
    board.Copy("1.2.3.4");
    ASSERT_TRUE(clock.Tick(kPeriod));
    EXPECT_THAT(recorder.Texts(), ElementsAre("B", "1.2.3.4"));
  }
}

TEST_F(WatcherTest, SetTextReportsRefusedTextsAndFailedWrites) {
  StartWatching();
  const pelkora::Error nul = watcher->SetText("1.2.3.4\0tail"s);
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul.message(), "clipboard text contains a NUL character");
  EXPECT_THAT(board.Written(), IsEmpty());

  board.RefuseWrites();
  EXPECT_TRUE(watcher->SetText("A"));
  // A write that failed is no reason to skip the text when the user copies it.
  watcher->OnTextChange(recorder.Handler());
  board.Copy("A");
  Tick();
  EXPECT_THAT(recorder.Texts(), ElementsAre("A"));
}

TEST(CheckSettableText, RefusesNulAndMalformedUtf8) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The bounds are tested from both sides: F4 8F BF BF is the last code point, F4 90 80 80 would
  // be U+110000. ED A0 80 would be U+D800. The last literal is split because the "a" would
  // otherwise be read as a further hex digit of the escape.
  const Case cases[] = {
      {"", true},
      {"8.8.8.8\n", true},
      {"地址 1.1.1.1", true},
      {"\xF0\x9F\x98\x80", true},  // U+1F600
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"a\0b"s, false},
      {"\xFF", false},
      {"\x80", false},              // continuation without a lead
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong '/'
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xE5\x9C", false},          // cut short
      {"\xE5\x9C"
       "a",
       false},  // cut short by ASCII
  };
  for (const Case& c : cases) {
    // An error tests true, so its negation means accepted. PrintToString makes the malformed bytes
    // readable in a failure.
    EXPECT_EQ(!CheckSettableText(c.text), c.ok) << ::testing::PrintToString(c.text);
  }
}

TEST_F(WatcherTest, IntervalIsPositiveAndTakesEffectAtTheNextStart) {
  // Zero and negative intervals are ignored, and the default stays in force.
  watcher->SetInterval(0ns);
  watcher->SetInterval(-1s);
  StartWatching();
  EXPECT_EQ(clock.WaitingFor() - clock.Elapsed(), kPeriod);

  watcher->SetInterval(20ms);
  Tick();
  EXPECT_EQ(clock.WaitingFor() - clock.Elapsed(), kPeriod);  // not while running
  watcher->Stop();
  ASSERT_TRUE(clock.AwaitStops(1));
  StartWatching();
  EXPECT_EQ(clock.WaitingFor() - clock.Elapsed(), 20ms);
}

// The check of the tick at 500 lasts until 2250. The tick at 2000 is then taken at once and the
// next is due at 2500, not at 2750, so a slow handler does not shift the grid. The second check
// finds the text unchanged and does not call the handler.
TEST_F(WatcherTest, TicksMissedDuringACheckAreDroppedButOne) {
  Gate entered, release;
  watcher->OnTextChange([&](const std::string&) {
    entered.Open();
    ASSERT_TRUE(release.Wait());
  });
  StartWatching();  // at 0; ticks at 500, 1000, 1500, ...
  board.Copy("A");
  clock.Advance(kPeriod);
  ASSERT_TRUE(entered.Wait());
  clock.Advance(1750ms);  // now 2250: the ticks at 1000, 1500 and 2000 fall due
  release.Open();
  ASSERT_TRUE(clock.AwaitIdle());
  // One of them was taken at once, the others dropped; the grid holds.
  EXPECT_EQ(board.CountReads(), 1 + 2);
  EXPECT_EQ(clock.WaitingFor(), 2500ms);
}

TEST(NextTick, KeepsTheGridAndDropsMissedTicks) {
  using T = Clock::TimePoint;
  struct Case {
    std::chrono::nanoseconds due, now, next;
  };
  // The result is the latest grid point not after now, but at least one period after due. For due
  // 500 and now 2250, three whole periods have passed, which gives 2000. For now 501 none has, so
  // the minimum of one gives 1000.
  const Case cases[] = {
      {500ms, 501ms, 1000ms},  // a quick check
      {500ms, 999ms, 1000ms},
      {500ms, 1000ms, 1000ms},  // the next tick is due: at once
      {500ms, 2250ms, 2000ms},  // three missed: the latest at once
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NextTick(T(c.due), 500ms, T(c.now)), T(c.next)) << c.now.count();
  }
  // A period beyond the clock's range waits for ever instead of overflowing.
  EXPECT_EQ(NextTick(T(1s), std::chrono::nanoseconds::max(), T(2s)), T::max());
}

TEST(StopSignal, FiresOnceAndStaysFired) {
  StopSignal signal;
  std::atomic<int> fired{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Fire returns true to the one caller that fired the signal, so four racing calls add up to 1.
    threads.emplace_back([&] { fired += signal.Fire() ? 1 : 0; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(signal.Fired());
  EXPECT_TRUE(signal.WaitUntil(std::chrono::steady_clock::now() + 1h));  // at once
  // The predicate is never true, so the fired signal alone can end this wait.
  EXPECT_TRUE(signal.WaitUntilReady([] { return false; }));
}

TEST_F(WatcherTest, RacingStartsMakeOneMonitorAndRacingStopsEndIt) {
  watcher->OnTextChange(recorder.Handler());
  // Holds the threads back until all four exist, so that their calls to Start overlap as far as
  // possible.
  std::atomic<bool> go{false};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      if (!watcher->Start()) ++started;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(clock.AwaitIdle());
  Tick();
  // A second monitor would have added reads of its own.
  EXPECT_EQ(board.CountReads(), 2);  // one baseline, one check

  threads.clear();
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { watcher->Stop(); });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(clock.AwaitStops(1));
}

TEST(WatcherOnSteadyClock, ReportsWhileOtherThreadsUseIt) {
  FakePasteboard board;
  Recorder recorder;
  Watcher watcher(board.natives());
  watcher.SetInterval(1ms);
  watcher.OnTextChange(recorder.Handler());
  ASSERT_FALSE(watcher.Start());

  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      EXPECT_TRUE(watcher.GetText().ok());
      // Replaces the handler while reports are under way. Both old and new write to the same
      // recorder, so no text is lost whichever one is called.
      watcher.OnTextChange(recorder.Handler());
    }
  });
  for (int i = 0; i < 5; ++i) {
    board.Copy("text " + std::to_string(i));
    // Each text must arrive before the next copy. Two copies within one interval would be seen as
    // one change, and the first text would be missing.
    ASSERT_TRUE(recorder.AwaitCount(static_cast<std::size_t>(i) + 1));
  }
  EXPECT_FALSE(watcher.SetText("own"));
  done = true;
  reader.join();
  watcher.Stop();
  EXPECT_THAT(recorder.Texts(), ElementsAre("text 0", "text 1", "text 2", "text 3", "text 4"));
}

// Types match whole and by case. A secret hint may end in a NUL, as some owners send it, but not
// in a newline.
TEST(Privacy, RecognisesTheMarkers) {
  for (const char* type :
       {"org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType", "org.nspasteboard.AutoGeneratedType"}) {
    EXPECT_TRUE(IsConcealedType(type)) << type;
  }
  for (const char* type :
       {"public.utf8-plain-text", "org.nspasteboard.ConcealedTypeX", "org.nspasteboard.concealedtype", ""}) {
    EXPECT_FALSE(IsConcealedType(type)) << type;
  }
  EXPECT_TRUE(IsSecretHint("secret"));
  EXPECT_TRUE(IsSecretHint("secret\0"s));
  for (const std::string value : {"", "Secret", "secrets", "public", "secret\n"}) {
    EXPECT_FALSE(IsSecretHint(value)) << value;
  }
}

// The exclusion format marks by its mere presence, whatever its value. The history format marks
// when its value is 0; with 1 or no data it does not. Names ignore case, but a trailing blank
// makes a different name.
TEST(Privacy, RecognisesTheWindowsMarkers) {
  const struct {
    const char* name;
    std::optional<std::uint32_t> dword;
    bool marked;
  } cases[] = {
      {"ExcludeClipboardContentFromMonitorProcessing", std::nullopt, true},
      {"ExcludeClipboardContentFromMonitorProcessing", 1u, true},
      {"Clipboard Viewer Ignore", std::nullopt, true},
      {"CanIncludeInClipboardHistory", 0u, true},
      {"CanIncludeInClipboardHistory", 1u, false},
      {"CanIncludeInClipboardHistory", std::nullopt, false},                 // no data: nothing said
      {"CanUploadToCloudClipboard", 0u, false},                              // about the cloud only
      {"excludeclipboardcontentfrommonitorprocessing", std::nullopt, true},  // atoms ignore case
      {"ExcludeClipboardContentFromMonitorProcessing ", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsWindowsMonitorExclusion(c.name, c.dword), c.marked) << c.name;
  }
}

}  // namespace
}  // namespace clipboard
