// SPDX-License-Identifier: Apache-2.0
// macOS: open, pbcopy, and a per-user launchd agent.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/autostart.h"
#include "app/launch.h"
#include "app/platform.h"
#include "app/platform_darwin.h"
#include "app/single_instance.h"

namespace app {
namespace {

Launcher& Opener() {
  static Launcher launcher;
  return launcher;
}

pelkora::Result<std::string> ExecutablePath() {
  @autoreleasepool {
    NSString* path = [[NSBundle mainBundle] executablePath];
    if (path == nil) return pelkora::Error::Make("the executable's path is unknown");
    return std::string([path fileSystemRepresentation]);
  }
}

// The bundle's folder, as the system reports it (the translocated path when
// the app runs translocated).
std::string BundlePath() {
  @autoreleasepool {
    NSString* path = [[NSBundle mainBundle] bundlePath];
    return path != nil ? std::string([path fileSystemRepresentation]) : std::string();
  }
}

// The bundle's quarantine attribute (the mark a download gets), or nothing
// when it has none.
std::optional<std::string> QuarantineAttribute(const std::string& path) {
  constexpr const char* kName = "com.apple.quarantine";
  for (;;) {
    const ssize_t size = getxattr(path.c_str(), kName, nullptr, 0, 0, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t got = getxattr(path.c_str(), kName, value.data(), value.size(), 0, 0);
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;  // it grew in between: read again
  }
}

// What macOS 13 and later say about the agent at `path`.
LoginItemStatus SystemLoginItemStatus(const std::string& path) {
  if (@available(macOS 13.0, *)) {
    @autoreleasepool {
      NSURL* url = [NSURL fileURLWithPath:[NSString stringWithUTF8String:path.c_str()]];
      switch ([SMAppService statusForLegacyURL:url]) {
        case SMAppServiceStatusNotRegistered: return LoginItemStatus::kNotRegistered;
        case SMAppServiceStatusEnabled: return LoginItemStatus::kEnabled;
        case SMAppServiceStatusRequiresApproval: return LoginItemStatus::kRequiresApproval;
        case SMAppServiceStatusNotFound: return LoginItemStatus::kNotFound;
      }
    }
  }
  return LoginItemStatus::kUnknown;
}

// The launch agent as this app writes it.
AutoStartFile AgentFile() {
  AutoStartFile file;
  file.path = getLaunchAgentPath();
  file.executablePath = ExecutablePath;
  file.render = [](std::string_view program) -> pelkora::Result<std::string> { return LaunchAgentPlist(program); };
  // launchd loads a new agent at the next login. Loading it now would start
  // a second copy of the running program, so the agent is only unloaded;
  // and not even that when this process is the job: unloading would end it.
  if (!IsLoginItemJob(std::getenv("XPC_SERVICE_NAME"))) {
    file.unload = [](const std::string& path) { (void)RunAndWait({"launchctl", "unload", path}); };
  }
  return file;
}

}  // namespace

bool claimSingleInstance() {
  @autoreleasepool {
    // The login agent starts this app itself; the system must not reopen it
    // at login as well.
    [[NSApplication sharedApplication] disableRelaunchOnLogin];
    NSString* identifier = [[NSRunningApplication currentApplication] bundleIdentifier];
    if (identifier == nil) return true;  // not an app bundle: nothing to tell copies apart by
    std::vector<RunningCopy> copies;
    for (NSRunningApplication* copy in [NSRunningApplication runningApplicationsWithBundleIdentifier:identifier]) {
      NSDate* launched = [copy launchDate];
      copies.push_back({static_cast<long>([copy processIdentifier]),
                        launched != nil ? std::optional<double>([launched timeIntervalSince1970]) : std::nullopt,
                        [copy isTerminated] == YES});
    }
    return GoesOnBeside(copies, static_cast<long>(getpid()));
  }
}

void openURL(const std::string& url) { (void)Opener().Start({"open", url}); }

pelkora::Error copyToClipboard(const std::string& text) { return RunAndWait({"pbcopy"}, text); }

std::optional<ServicePaths> findBundledService() {
  pelkora::Result<std::string> exe = ExecutablePath();
  if (!exe) return std::nullopt;
  const std::string& path = exe.value();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // Contents/MacOS/Pelkora: the data is in Contents/Resources.
  return FindService(path.substr(0, slash), {"../Resources/data"});
}

std::string getLaunchAgentPath() {
  const char* home = std::getenv("HOME");
  return LaunchAgentPath(home ? home : "");
}

bool checkAutoStart() {
  const std::string path = getLaunchAgentPath();
  if (!AutoStartFileExists(path)) return false;
  const pelkora::Result<std::string> reported = ExecutablePath();
  const pelkora::Result<std::string> executable =
      reported ? ResolveProgramPath(reported.value()) : pelkora::Result<std::string>(reported.error());
  const bool startsThisApp =
      executable && StartsThisProgram(StartedProgram(path, LaunchAgentProgram), executable.value());
  return LoginItemOn(true, startsThisApp, SystemLoginItemStatus(path));
}

pelkora::Error followAutoStart() {
  pelkora::Result<bool> rewritten = FollowMovedProgram(AgentFile(), IsTranslocated(BundlePath()), LaunchAgentProgram);
  return rewritten ? pelkora::Error() : rewritten.error();
}

bool autoStartNeedsApproval() {
  // Asked right after the agent was written: the system may not know it yet.
  const std::string path = getLaunchAgentPath();
  return SettledLoginItemStatus([&path] { return SystemLoginItemStatus(path); }, std::chrono::seconds(2),
                                std::chrono::milliseconds(100)) == LoginItemStatus::kRequiresApproval;
}

void openLoginItemSettings() {
  if (@available(macOS 13.0, *)) {
    @autoreleasepool {
      [SMAppService openSystemSettingsLoginItems];
    }
  }
}

AutoStartBlock autoStartBlock() {
  const std::string bundle = BundlePath();
  const std::optional<std::string> quarantine = bundle.empty() ? std::nullopt : QuarantineAttribute(bundle);
  return AutoStartBlockFor(bundle, quarantine ? std::optional<std::string_view>(*quarantine) : std::nullopt);
}

PasteboardAccess pasteboardAccess() {
  @autoreleasepool {
    NSPasteboard* board = [NSPasteboard generalPasteboard];
    // macOS 15.4 and later. Read through key-value coding, so that the code
    // builds with SDKs that predate the property.
    if (![board respondsToSelector:NSSelectorFromString(@"accessBehavior")]) return PasteboardAccess::kNoSetting;
    switch ([[board valueForKey:@"accessBehavior"] integerValue]) {
      case 0: return PasteboardAccess::kDefault;
      case 1: return PasteboardAccess::kAsk;
      case 2: return PasteboardAccess::kAlwaysAllow;
      case 3: return PasteboardAccess::kAlwaysDeny;
      default: return PasteboardAccess::kAsk;  // a newer kind: take it for the careful one
    }
  }
}

ClipboardReads clipboardReads() { return ReadsUnder(pasteboardAccess()); }

std::string clipboardSettingsURL() { return std::string(kPasteboardSettingsURL); }

std::string notificationSettingsURL() {
  return "x-apple.systempreferences:com.apple.preference.notifications?id=" + std::string(kAgentLabel);
}

namespace {

// Where the clipboard notice leaves its mark; empty without a home.
std::string PasteboardNoticeMark() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string();
  return CleanPath(std::string(home) + "/Library/Application Support/Pelkora/pasteboard-notice-shown");
}

}  // namespace

bool pasteboardNoticeShown() {
  const std::string mark = PasteboardNoticeMark();
  // Without a home there is nowhere to remember it: not shown at every start.
  return mark.empty() || AutoStartFileExists(mark);
}

void markPasteboardNoticeShown() {
  const std::string mark = PasteboardNoticeMark();
  if (!mark.empty()) (void)MarkFirstTime(mark);
}

pelkora::Error setAutoStart(bool enable) { return SetAutoStart(AgentFile(), enable); }

}  // namespace app
