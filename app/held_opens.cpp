// SPDX-License-Identifier: Apache-2.0
#include "app/held_opens.h"

#include <utility>
#include <vector>

#include "app/messages.h"

namespace app {

// Queues page URLs until a readiness callback yields the URL to open, polling from one worker
// thread that the first Add starts. Run takes entries off the front and opens or reports them with
// the mutex released. Stop empties the queue and joins the worker; the destructor relies on it.
HeldOpens::HeldOpens(std::function<void(const std::string&)> open, Ready ready, std::chrono::milliseconds patience,
                     std::FILE* err)
    : open_(std::move(open)), ready_(std::move(ready)), patience_(patience), err_(err) {}

HeldOpens::~HeldOpens() { Stop(); }

void HeldOpens::Add(std::string url) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_) return;
  held_.push_back({std::move(url), std::chrono::steady_clock::now() + patience_});
  if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  cv_.notify_all();
}

void HeldOpens::Stop() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    held_.clear();
    // Leaves worker_ empty, so a second Stop has nothing to join. The join waits until mu_ is
    // released, because Run needs it to return.
    worker = std::move(worker_);
    cv_.notify_all();
  }
  if (worker.joinable()) worker.join();
}

void HeldOpens::Run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !held_.empty(); });
    if (stopping_) return;
    // Readiness has no signal of its own: look again every few tens of ms.
    // The oldest decides for all: they wait for the same service.
    std::vector<std::string> due;
    std::vector<Held> expired;
    // A copy, since Stop may clear held_ while the lock is released.
    std::string first = held_.front().url;
    lock.unlock();
    std::optional<std::string> opened = ready_(first);
    lock.lock();
    const auto now = std::chrono::steady_clock::now();
    // Patience is the same for all, so deadlines never decrease towards the back and the first
    // unexpired entry ends the loop.
    while (!held_.empty() && (opened || held_.front().deadline <= now)) {
      if (opened) {
        std::optional<std::string> page = ready_(held_.front().url);
        if (page) due.push_back(std::move(*page));
      } else {
        expired.push_back(std::move(held_.front()));
      }
      held_.pop_front();
    }
    lock.unlock();
    for (const std::string& url : due) open_(url);
    for (const Held& h : expired) {
      messages::WriteLine(err_, messages::PageNotOpened(patience_, h.url));
    }
    lock.lock();
    cv_.wait_for(lock, std::chrono::milliseconds(25), [&] { return stopping_; });
  }
}

}  // namespace app
