// SPDX-License-Identifier: Apache-2.0
#include "tray/fake_tray.h"

namespace tray {

class FakeTray::Item : public MenuItem {
 public:
  Item(FakeTray* tray, std::size_t index) : tray_(tray), index_(index) {}

  void SetTitle(const std::string& title) override {
    tray_->OnMain([&] {
      Update([&](Entry& e) { e.title = title; });
      tray_->Record("SetTitle:" + title);
    });
  }
  void Enable() override {
    Set("Enable", [](Entry& e) { e.enabled = true; });
  }
  void Disable() override {
    Set("Disable", [](Entry& e) { e.enabled = false; });
  }
  void Check() override {
    Set("Check", [](Entry& e) { e.checked = true; });
  }
  void Uncheck() override {
    Set("Uncheck", [](Entry& e) { e.checked = false; });
  }
  void SetHidden(bool hidden) override {
    Set(hidden ? "Hide" : "Unhide", [hidden](Entry& e) { e.hidden = hidden; });
  }
  bool Checked() override {
    bool checked = false;
    tray_->OnMain([&] {
      std::lock_guard<std::mutex> lock(tray_->mu_);
      checked = tray_->entries_[index_].checked;
    });
    return checked;
  }

 private:
  template <typename F>
  void Update(F f) {
    std::lock_guard<std::mutex> lock(tray_->mu_);
    f(tray_->entries_[index_]);
  }
  template <typename F>
  void Set(const char* name, F f) {
    tray_->OnMain([&] {
      Update(f);
      tray_->Record(name);
    });
  }

  FakeTray* tray_;
  std::size_t index_;
};

FakeTray::FakeTray() = default;

FakeTray::~FakeTray() {
  if (readyThread_.joinable()) readyThread_.join();
}

void FakeTray::Record(std::string op) {
  std::lock_guard<std::mutex> lock(mu_);
  log_.push_back(std::move(op));
}

// Runs `op` on the main thread and waits for it. Before Run, or on the main
// thread itself, it runs directly.
void FakeTray::OnMain(const std::function<void()>& op) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!running_ || mainThread_ == std::this_thread::get_id()) {
    lock.unlock();
    op();
    return;
  }
  bool done = false;
  queue_.push_back([&] {
    op();
    std::lock_guard<std::mutex> l(mu_);
    done = true;
    cv_.notify_all();
  });
  cv_.notify_all();
  cv_.wait(lock, [&] { return done || !running_; });
  if (!done) {
    // The loop has ended: nothing else will run it.
    lock.unlock();
    op();
  }
}

void FakeTray::Run(std::function<void()> onReady, std::function<void()> onExit) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    mainThread_ = std::this_thread::get_id();
    running_ = true;
  }
  readyThread_ = std::thread([this, onReady] {
    if (onReady) onReady();
    std::lock_guard<std::mutex> lock(mu_);
    readyDone_ = true;
    cv_.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !queue_.empty() || quitRequested_; });
    if (!queue_.empty()) {
      auto op = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      op();
      lock.lock();
      continue;
    }
    break;  // quit requested and nothing left to do
  }
  lock.unlock();
  if (onExit) onExit();
  lock.lock();
  exitCalled_ = true;
  running_ = false;
  cv_.notify_all();
}

void FakeTray::SetIcon(std::span<const std::uint8_t> png) {
  OnMain([&] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      icon_.assign(png.begin(), png.end());
    }
    Record("SetIcon");
  });
}

void FakeTray::SetTooltip(const std::string& tooltip) {
  OnMain([&] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      tooltip_ = tooltip;
    }
    Record("SetTooltip:" + tooltip);
  });
}

MenuItem* FakeTray::AddItem(const std::string& title, const std::string& tooltip) {
  MenuItem* result = nullptr;
  OnMain([&] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      entries_.push_back(Entry{Kind::kItem, title, tooltip, true, false});
      items_.push_back(std::make_unique<Item>(this, entries_.size() - 1));
      result = items_.back().get();
    }
    Record("AddItem:" + title);
  });
  return result;
}

MenuItem* FakeTray::AddCheckboxItem(const std::string& title, const std::string& tooltip, bool checked) {
  MenuItem* result = nullptr;
  OnMain([&] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      entries_.push_back(Entry{Kind::kCheckbox, title, tooltip, true, checked});
      items_.push_back(std::make_unique<Item>(this, entries_.size() - 1));
      result = items_.back().get();
    }
    Record("AddCheckboxItem:" + title);
  });
  return result;
}

void FakeTray::AddSeparator() {
  OnMain([&] {
    {
      std::lock_guard<std::mutex> lock(mu_);
      entries_.push_back(Entry{Kind::kSeparator, "", "", true, false});
      items_.push_back(nullptr);
    }
    Record("AddSeparator");
  });
}

void FakeTray::Quit() {
  std::lock_guard<std::mutex> lock(mu_);
  ++quitCount_;
  if (quitRequested_) return;
  quitRequested_ = true;
  log_.push_back("Quit");
  cv_.notify_all();
}

std::vector<FakeTray::Entry> FakeTray::Menu() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_;
}

std::vector<std::uint8_t> FakeTray::Icon() {
  std::lock_guard<std::mutex> lock(mu_);
  return icon_;
}

std::string FakeTray::Tooltip() {
  std::lock_guard<std::mutex> lock(mu_);
  return tooltip_;
}

std::vector<std::string> FakeTray::Log() {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

MenuItem* FakeTray::ItemAt(std::size_t position) {
  std::lock_guard<std::mutex> lock(mu_);
  return position < items_.size() ? items_[position].get() : nullptr;
}

bool FakeTray::Click(std::size_t position) {
  bool delivered = false;
  OnMain([&] {
    MenuItem* item = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (position >= items_.size() || !items_[position] || !entries_[position].enabled || entries_[position].hidden) {
        return;
      }
      item = items_[position].get();
    }
    delivered = item->Clicks().Offer();
  });
  return delivered;
}

int FakeTray::QuitCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return quitCount_;
}

bool FakeTray::ExitCalled() {
  std::lock_guard<std::mutex> lock(mu_);
  return exitCalled_;
}

bool FakeTray::WaitReady(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return readyDone_; });
}

}  // namespace tray
