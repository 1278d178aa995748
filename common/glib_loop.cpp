// SPDX-License-Identifier: Apache-2.0
#include "common/glib_loop.h"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace pelkora {
namespace {

struct Call {
  std::mutex mu;
  std::condition_variable cv;
  const std::function<void()>* fn = nullptr;  // guarded by mu; null once dropped
  bool started = false;                       // guarded by mu
  bool done = false;                          // guarded by mu
};

gboolean RunCall(gpointer data) {
  auto* holder = static_cast<std::shared_ptr<Call>*>(data);
  Call& call = **holder;
  const std::function<void()>* fn = nullptr;
  {
    std::lock_guard<std::mutex> lock(call.mu);
    fn = call.fn;
    call.started = fn != nullptr;
    call.cv.notify_all();
  }
  if (fn != nullptr) {
    (*fn)();
    std::lock_guard<std::mutex> lock(call.mu);
    call.done = true;
    call.cv.notify_all();
  }
  return G_SOURCE_REMOVE;
}

void FreeCall(gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); }

}  // namespace

bool RunOnLoop(const std::function<void()>& fn, std::optional<std::chrono::milliseconds> timeout) {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) {
    fn();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->fn = &fn;
  // An idle source, not g_main_context_invoke: invoke runs the work right here
  // when no thread owns the context, which is the wrong thread for GTK. The
  // source keeps its own reference; it may run (and find the call dropped)
  // after this function has returned.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunCall, new std::shared_ptr<Call>(call), FreeCall);
  g_source_attach(source, context);
  g_source_unref(source);
  std::unique_lock<std::mutex> lock(call->mu);
  if (timeout) {
    if (!call->cv.wait_for(lock, *timeout, [&] { return call->started; })) {
      call->fn = nullptr;  // not started in time: it never will be
      return false;
    }
  }
  call->cv.wait(lock, [&] { return call->done; });
  return true;
}

}  // namespace pelkora
