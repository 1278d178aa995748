#include "common/glib_loop.h"

#include <glib.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace pelkora {
namespace {

using namespace std::chrono_literals;

// Runs the default main context on a thread of its own, as the tray does.
class LoopThread {
 public:
  LoopThread() : loop_(g_main_loop_new(nullptr, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(nullptr);
      g_main_loop_run(loop_);
    });
    while (!g_main_loop_is_running(loop_)) std::this_thread::yield();
  }
  ~LoopThread() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

TEST(RunOnLoop, RunsOnTheLoopThreadAndWaits) {
  LoopThread loop;
  std::thread::id ranOn;
  int value = 0;
  EXPECT_TRUE(RunOnLoop([&] {
    ranOn = std::this_thread::get_id();
    value = 42;
  }));
  EXPECT_EQ(ranOn, loop.id());
  EXPECT_EQ(value, 42);

  // From inside the loop a nested call runs directly instead of deadlocking.
  bool nested = false;
  EXPECT_TRUE(RunOnLoop([&] { EXPECT_TRUE(RunOnLoop([&] { nested = true; }, 100ms)); }));
  EXPECT_TRUE(nested);
}

TEST(RunOnLoop, WithoutALoopTimesOutAndNeverRunsTheWorkLater) {
  std::atomic<bool> ran{false};
  EXPECT_FALSE(RunOnLoop([&] { ran = true; }, 50ms));
  // A loop that turns up later finds the call dropped.
  {
    LoopThread loop;
    EXPECT_TRUE(RunOnLoop([] {}));  // everything queued before has been dispatched
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pelkora
