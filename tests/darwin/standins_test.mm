// SPDX-License-Identifier: Apache-2.0
// The stand-ins are held to what Apple documents of the real classes where
// our code could come to lean on more: the global queue runs blocks
// concurrently, the status bar does not retain its items, and the menu bar's
// classes refuse calls off the main thread.
#import <AppKit/AppKit.h>
#include <dispatch/dispatch.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Two blocks due at the same time each wait for the other to have started:
// only a concurrent queue runs both to the end.
TEST(DispatchStandin, TheGlobalQueueRunsBlocksTogether) {
  struct Meeting {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;   // guarded by mu
    int finished = 0;  // guarded by mu
    int met = 0;       // guarded by mu
  };
  auto m = std::make_shared<Meeting>();
  const dispatch_time_t when = dispatch_time(DISPATCH_TIME_NOW, 10 * static_cast<std::int64_t>(NSEC_PER_MSEC));
  for (int i = 0; i < 2; ++i) {
    dispatch_after(when, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
      std::unique_lock<std::mutex> lock(m->mu);
      ++m->started;
      m->cv.notify_all();
      if (m->cv.wait_for(lock, 5s, [&] { return m->started == 2; })) ++m->met;
      ++m->finished;
      m->cv.notify_all();
    });
  }
  std::unique_lock<std::mutex> lock(m->mu);
  ASSERT_TRUE(m->cv.wait_for(lock, 10s, [&] { return m->finished == 2; }));
  EXPECT_EQ(m->met, 2);
}

// The items in the bar now.
NSUInteger ItemsInBar() {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  const NSUInteger n = [[[NSStatusBar systemStatusBar] standinItems] count];
  [pool drain];
  return n;
}

TEST(AppKitStandin, TheStatusBarDoesNotRetainItsItems) {
  NSStatusBar* bar = [NSStatusBar systemStatusBar];
  const NSUInteger before = ItemsInBar();
  NSStatusItem* kept = nil;
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  kept = [[bar statusItemWithLength:NSVariableStatusItemLength] retain];
  [bar statusItemWithLength:NSVariableStatusItemLength];  // nobody keeps this one
  EXPECT_EQ(ItemsInBar(), before + 2);
  [pool drain];
  // The unowned item is gone with the pool; the owned one stays until removed.
  EXPECT_EQ(ItemsInBar(), before + 1);
  [bar removeStatusItem:kept];
  EXPECT_EQ(ItemsInBar(), before);
  [kept release];
}

TEST(AppKitStandinDeathTest, MenuBarCallsOffTheMainThreadEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::thread other([] {
          @autoreleasepool {
            NSMenu* menu = [[NSMenu alloc] initWithTitle:@"Pelkora"];
            [menu release];
          }
        });
        other.join();
      },
      "NSMenu initWithTitle:. called off the main thread");
  EXPECT_DEATH(
      {
        std::thread other([] {
          @autoreleasepool {
            [[NSStatusBar systemStatusBar] statusItemWithLength:NSVariableStatusItemLength];
          }
        });
        other.join();
      },
      "statusItemWithLength:. called off the main thread");
}

}  // namespace
