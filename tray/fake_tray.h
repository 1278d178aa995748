// SPDX-License-Identifier: Apache-2.0
// An in-process tray behind the same contract as the platform trays, for
// tests of the application. Run() turns the calling thread into the "main
// thread": it serves posted operations until Quit. Tests read the menu back
// and click items through the hooks below.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tray/menu_model.h"
#include "tray/tray.h"

namespace tray {

class FakeTray : public Tray {
 public:
  using Kind = MenuModel::Kind;
  using Entry = MenuModel::Entry;

  FakeTray();
  ~FakeTray() override;

  void Run(std::function<void()> onReady, std::function<void()> onExit) override;
  void SetIcon(std::span<const std::uint8_t> png) override;
  void SetTooltip(const std::string& tooltip) override;
  MenuItem* AddItem(const std::string& title, const std::string& tooltip) override;
  MenuItem* AddCheckboxItem(const std::string& title, const std::string& tooltip, bool checked) override;
  void AddSeparator() override;
  void Quit() override;

  // Test hooks; callable from any thread.
  std::vector<Entry> Menu();
  std::vector<std::uint8_t> Icon();
  std::string Tooltip();
  // Every operation in the order it took effect, e.g. "SetIcon", "AddItem:Ping".
  std::vector<std::string> Log();
  // The handle of the menu entry at `position` (0-based, separators included).
  MenuItem* ItemAt(std::size_t position);
  // Clicks the entry as a user would, on the main thread. Returns whether the
  // click reached a waiting receiver; a disabled item's click never does.
  bool Click(std::size_t position);
  int QuitCount();
  bool ExitCalled();
  // Waits (bounded) until Run's ready callback has returned.
  bool WaitReady(std::chrono::milliseconds timeout);

 private:
  class Item;
  void OnMain(const std::function<void()>& op);
  void Record(std::string op);

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;   // guarded by mu_
  std::thread::id mainThread_;                // guarded by mu_
  bool running_ = false;                      // guarded by mu_
  bool quitRequested_ = false;                // guarded by mu_
  bool readyDone_ = false;                    // guarded by mu_
  bool exitCalled_ = false;                   // guarded by mu_
  int quitCount_ = 0;                         // guarded by mu_
  std::vector<Entry> entries_;                // guarded by mu_
  std::vector<std::unique_ptr<Item>> items_;  // guarded by mu_; index = entry
  std::vector<std::uint8_t> icon_;            // guarded by mu_
  std::string tooltip_;                       // guarded by mu_
  std::vector<std::string> log_;              // guarded by mu_
  std::thread readyThread_;
};

}  // namespace tray
