// SPDX-License-Identifier: Apache-2.0
// The toolkit-free half of a platform tray: what the application has put into
// the status item and its menu, and the rules every platform shares. A
// platform tray keeps one MenuModel, forwards the Tray operations to it, and
// mirrors it into the toolkit whenever it changes:
//
//   - the model, not the toolkit, owns each item's title, enabled state and
//     check mark; the platform shows them and never changes them itself;
//   - a click is reported only for an enabled item, without waiting, and
//     changes nothing (see Click);
//   - quitting happens at most once (see BeginQuit).
//
// Every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tray/tray.h"

namespace tray {

class MenuModel {
 public:
  enum class Kind { kItem, kCheckbox, kSeparator };
  struct Entry {
    Kind kind = Kind::kItem;
    std::string title;
    std::string tooltip;
    bool enabled = true;
    bool checked = false;
    bool hidden = false;
    bool operator==(const Entry&) const = default;
  };

  // Everything the platform shows. The icon is shared and never modified, so
  // a changed pointer means a new icon.
  struct Snapshot {
    std::shared_ptr<const std::vector<std::uint8_t>> icon;  // null until set
    std::string tooltip;
    std::vector<Entry> entries;
  };

  // `show` brings the platform's status item up to date with Get(). It is
  // called after every change, on the thread that made it and with no lock of
  // the model held, and returns once the change is visible (or once there is
  // nothing to show it in). Calls may overlap, so it must show the latest
  // state rather than any particular change.
  explicit MenuModel(std::function<void()> show);
  MenuModel(const MenuModel&) = delete;
  MenuModel& operator=(const MenuModel&) = delete;
  ~MenuModel();

  // The Tray operations. Texts that are not valid UTF-8 are shown as
  // pelkora::ValidUtf8 makes them, since no toolkit accepts them as they are.
  void SetIcon(std::span<const std::uint8_t> png);
  void SetTooltip(const std::string& tooltip);
  MenuItem* AddItem(const std::string& title, const std::string& tooltip);
  MenuItem* AddCheckboxItem(const std::string& title, const std::string& tooltip, bool checked);
  void AddSeparator();

  Snapshot Get() const;

  // A click on the entry at `index` (separators included), reported by the
  // platform from its UI thread. Hands it to a receiver waiting on the item's
  // stream if the item is enabled and shown right now; never waits, never changes
  // anything. Returns whether a receiver took it.
  bool Click(std::size_t index);

  // True for the first call only; that caller goes on to end the application.
  bool BeginQuit();
  bool QuitRequested() const;

 private:
  class Item;
  MenuItem* Append(Entry entry);
  void Update(std::size_t index, const std::function<void(Entry&)>& change);

  const std::function<void()> show_;
  mutable std::mutex mu_;
  Snapshot state_;                            // guarded by mu_
  std::vector<std::unique_ptr<Item>> items_;  // guarded by mu_; one per entry, null for separators
  bool quit_ = false;                         // guarded by mu_
};

// A Tray whose icon, tooltip and menu operations go to a MenuModel. A
// platform tray derives from it and supplies Run, Quit and Show.
class ModelTray : public Tray {
 public:
  void SetIcon(std::span<const std::uint8_t> png) final { model_.SetIcon(png); }
  void SetTooltip(const std::string& tooltip) final { model_.SetTooltip(tooltip); }
  MenuItem* AddItem(const std::string& title, const std::string& tooltip) final {
    return model_.AddItem(title, tooltip);
  }
  MenuItem* AddCheckboxItem(const std::string& title, const std::string& tooltip, bool checked) final {
    return model_.AddCheckboxItem(title, tooltip, checked);
  }
  void AddSeparator() final { model_.AddSeparator(); }

 protected:
  ModelTray() : model_([this] { Show(); }) {}

  // MenuModel's `show`: brings the platform's status item up to date.
  virtual void Show() = 0;

  MenuModel model_;
};

}  // namespace tray
