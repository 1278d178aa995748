// SPDX-License-Identifier: Apache-2.0
// The macOS tray: an NSStatusItem in the menu bar with an NSMenu, in an
// accessory application (no Dock icon, no main menu).
//
// AppKit objects are touched on the main thread only. Every operation updates
// the MenuModel and then has the main thread bring the status item up to date
// (sync), waiting until it has; on the main thread itself it syncs directly.
// Manual reference counting: this file is built without ARC.
#import <AppKit/AppKit.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tray/menu_model.h"
#include "tray/tray.h"
#include "tray/tray_darwin.h"

namespace tray {
class DarwinTray;
}

// The application's delegate and the target of every menu item.
@interface PelkoraTrayController : NSObject <NSApplicationDelegate> {
  tray::DarwinTray* tray_;
}
- (instancetype)initWithTray:(tray::DarwinTray*)tray;
- (void)sync;
- (void)itemClicked:(id)sender;
@end

namespace tray {

namespace {

std::atomic<void (*)()> willFinishLaunching{nullptr};

NSString* ToNSString(const std::string& text) {
  // The model hands over valid UTF-8 only; an empty string is the fallback
  // all the same, as AppKit does not take nil for a title.
  NSString* s = [[[NSString alloc] initWithBytes:text.data() length:text.size()
                                        encoding:NSUTF8StringEncoding] autorelease];
  return s != nil ? s : @"";
}

// Shown at 16 by 16 points, in its own colours.
constexpr CGFloat kIconPoints = 16;

}  // namespace

void SetWillFinishLaunching(void (*hook)()) { willFinishLaunching.store(hook); }

class DarwinTray final : public ModelTray {
 public:
  DarwinTray() = default;

  // On a Mac the process ends inside Run; this runs only where Run returns.
  ~DarwinTray() override {
    if (ready_.joinable()) ready_.join();
    if (statusItem_ != nil) [[NSStatusBar systemStatusBar] removeStatusItem:statusItem_];
    [statusItem_ release];
    [menu_ release];
    for (NSMenuItem* item : items_) [item release];
    if (controller_ != nil && [NSApp delegate] == controller_) [NSApp setDelegate:nil];
    [controller_ release];
  }

  void Run(std::function<void()> onReady, std::function<void()> onExit) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (state_ != State::kIdle) return;  // Run is called once
      state_ = State::kLaunching;
    }
    onReady_ = std::move(onReady);
    onExit_ = std::move(onExit);
    @autoreleasepool {
      NSApplication* app = [NSApplication sharedApplication];
      [app setActivationPolicy:NSApplicationActivationPolicyAccessory];
      controller_ = [[PelkoraTrayController alloc] initWithTray:this];
      [app setDelegate:controller_];
      [app run];
    }
  }

  void Quit() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!model_.BeginQuit()) return;
    // Before launching has finished, DidFinishLaunching terminates instead.
    if (state_ == State::kRunning) TerminateLocked();
  }

  // The main thread, from the controller.
  void WillFinishLaunching() {
    if (void (*hook)() = willFinishLaunching.load()) hook();
  }

  // The main thread, from the controller.
  void DidFinishLaunching() {
    statusItem_ = [[[NSStatusBar systemStatusBar] statusItemWithLength:NSVariableStatusItemLength] retain];
    [[statusItem_ button] setTitle:@""];  // the icon alone
    menu_ = [[NSMenu alloc] initWithTitle:@""];
    [menu_ setAutoenablesItems:NO];  // enabled states are the application's
    [statusItem_ setMenu:menu_];
    {
      std::lock_guard<std::mutex> lock(mu_);
      state_ = State::kRunning;
      if (model_.QuitRequested()) TerminateLocked();
    }
    Sync();  // whatever was added before launching finished
    ready_ = std::thread([this] {
      @autoreleasepool {
        if (onReady_) onReady_();
      }
    });
  }

  void WillTerminate() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      state_ = State::kEnded;
    }
    if (onExit_) onExit_();
  }

  void Clicked(NSInteger tag) {
    if (tag >= 0) model_.Click(static_cast<std::size_t>(tag));
  }

  void Sync() {
    if (statusItem_ == nil) return;
    @autoreleasepool {
      const MenuModel::Snapshot now = model_.Get();
      if (now.icon && now.icon != shownIcon_) {
        shownIcon_ = now.icon;
        NSData* data = [NSData dataWithBytes:now.icon->data() length:now.icon->size()];
        NSImage* image = [[NSImage alloc] initWithData:data];
        if (image != nil) {
          [image setSize:NSMakeSize(kIconPoints, kIconPoints)];
          [image setTemplate:NO];  // full colour: the system must not recolour it
          [[statusItem_ button] setImage:image];
          [image release];
        }
      }
      if (now.tooltip != shownTooltip_) {
        shownTooltip_ = now.tooltip;
        [[statusItem_ button] setToolTip:ToNSString(shownTooltip_)];
      }
      for (std::size_t i = 0; i < now.entries.size(); ++i) {
        if (i < shown_.size()) {
          Update(i, now.entries[i]);
        } else {
          Append(i, now.entries[i]);
        }
      }
    }
  }

 private:
  enum class State { kIdle, kLaunching, kRunning, kEnded };

  // Any thread: brings the status item up to date and waits until it has.
  void Show() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (state_ != State::kRunning) return;  // shown once launching finishes
    }
    // The caller's thread may have no pool, and the hand-over autoreleases.
    @autoreleasepool {
      if ([NSThread isMainThread]) {
        Sync();
      } else {
        [controller_ performSelectorOnMainThread:@selector(sync) withObject:nil waitUntilDone:YES];
      }
    }
  }

  void TerminateLocked() {
    @autoreleasepool {
      [NSApp performSelectorOnMainThread:@selector(terminate:) withObject:nil waitUntilDone:NO];
    }
  }

  void Append(std::size_t index, const MenuModel::Entry& entry) {
    NSMenuItem* item = nil;
    if (entry.kind == MenuModel::Kind::kSeparator) {
      item = [[NSMenuItem separatorItem] retain];
    } else {
      item = [[NSMenuItem alloc] initWithTitle:ToNSString(entry.title)
                                        action:@selector(itemClicked:)
                                 keyEquivalent:@""];
      [item setTarget:controller_];
      [item setTag:static_cast<NSInteger>(index)];
      if (!entry.tooltip.empty()) [item setToolTip:ToNSString(entry.tooltip)];
      [item setEnabled:entry.enabled];
      [item setState:entry.checked ? NSControlStateValueOn : NSControlStateValueOff];
      [item setHidden:entry.hidden];
    }
    [menu_ addItem:item];
    items_.push_back(item);
    shown_.push_back(entry);
  }

  void Update(std::size_t index, const MenuModel::Entry& entry) {
    MenuModel::Entry& shown = shown_[index];
    if (entry == shown || entry.kind == MenuModel::Kind::kSeparator) return;
    NSMenuItem* item = items_[index];
    if (entry.title != shown.title) [item setTitle:ToNSString(entry.title)];
    if (entry.tooltip != shown.tooltip) {
      [item setToolTip:entry.tooltip.empty() ? nil : ToNSString(entry.tooltip)];
    }
    if (entry.enabled != shown.enabled) [item setEnabled:entry.enabled];
    if (entry.checked != shown.checked) {
      [item setState:entry.checked ? NSControlStateValueOn : NSControlStateValueOff];
    }
    if (entry.hidden != shown.hidden) [item setHidden:entry.hidden];
    shown = entry;
  }

  std::mutex mu_;
  State state_ = State::kIdle;  // guarded by mu_

  // The main thread only (and Run's caller, before the application runs).
  PelkoraTrayController* controller_ = nil;
  NSStatusItem* statusItem_ = nil;
  NSMenu* menu_ = nil;
  std::vector<NSMenuItem*> items_;  // retained; index = entry
  std::vector<MenuModel::Entry> shown_;
  std::shared_ptr<const std::vector<std::uint8_t>> shownIcon_;
  std::string shownTooltip_;
  std::function<void()> onReady_;
  std::function<void()> onExit_;
  std::thread ready_;
};

std::unique_ptr<Tray> New() { return std::make_unique<DarwinTray>(); }

}  // namespace tray

@implementation PelkoraTrayController

- (instancetype)initWithTray:(tray::DarwinTray*)tray {
  if ((self = [super init])) tray_ = tray;
  return self;
}

- (void)applicationWillFinishLaunching:(NSNotification*)notification {
  tray_->WillFinishLaunching();
}

- (void)applicationDidFinishLaunching:(NSNotification*)notification {
  tray_->DidFinishLaunching();
}

- (void)applicationWillTerminate:(NSNotification*)notification {
  tray_->WillTerminate();
}

- (void)sync {
  tray_->Sync();
}

// A click changes nothing here: AppKit leaves an item's state alone, and the
// model reports the click only if the item is enabled.
- (void)itemClicked:(id)sender {
  tray_->Clicked([sender tag]);
}

@end
