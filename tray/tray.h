// SPDX-License-Identifier: Apache-2.0
// The menu-bar tray: a status icon with a tooltip and a menu. Every operation
// may be called from any thread; it is carried out on the main (UI) thread and
// returns once it has taken effect, so menu entries appear in call order.
// Calling from the UI thread itself is fine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "tray/click_stream.h"

namespace tray {

// A menu entry. Handles are owned by the tray and live as long as it does.
class MenuItem {
 public:
  virtual ~MenuItem() = default;

  virtual void SetTitle(const std::string& title) = 0;
  virtual void Enable() = 0;
  virtual void Disable() = 0;
  virtual void Check() = 0;
  virtual void Uncheck() = 0;
  virtual bool Checked() = 0;
  // A hidden item takes no room in the menu and never clicks; items start
  // shown. For a notice that the menu holds in its place until it applies.
  virtual void SetHidden(bool hidden) = 0;

  // One event per click on an enabled item; see ClickStream. A click never
  // changes the item's state, a checkbox's mark included.
  ClickStream& Clicks() { return clicks_; }

 private:
  ClickStream clicks_;
};

class Tray {
 public:
  virtual ~Tray() = default;

  // Runs the native event loop on the calling (main) thread until the
  // application terminates. Once the status item exists (with an empty menu),
  // `onReady` is called on another thread; `onExit` is called on the main
  // thread when the application terminates. May not return on every platform.
  virtual void Run(std::function<void()> onReady, std::function<void()> onExit) = 0;

  // Shows the PNG as a full-colour (not template) image, 16 by 16 points.
  virtual void SetIcon(std::span<const std::uint8_t> png) = 0;
  virtual void SetTooltip(const std::string& tooltip) = 0;
  // Appends an enabled, unchecked item.
  virtual MenuItem* AddItem(const std::string& title, const std::string& tooltip) = 0;
  // Appends a checkable item showing `checked`.
  virtual MenuItem* AddCheckboxItem(const std::string& title, const std::string& tooltip, bool checked) = 0;
  virtual void AddSeparator() = 0;
  // Terminates the application (ending in onExit). Later calls do nothing.
  virtual void Quit() = 0;
};

// The platform's tray.
std::unique_ptr<Tray> New();

}  // namespace tray
