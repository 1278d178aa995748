// SPDX-License-Identifier: Apache-2.0
// For tests: the default GLib main context, run on a thread of its own as the
// tray's gtk_main runs it in the application.
#pragma once

#include <glib.h>

#include <thread>

namespace pelkora::test_support {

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
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  std::thread::id id() const { return thread_.get_id(); }

 private:
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace pelkora::test_support
