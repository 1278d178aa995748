// SPDX-License-Identifier: Apache-2.0
// What the macOS platform part reads from the system's settings, run on
// Linux against the stand-ins: the login item's state (SMAppService), the
// clipboard's access setting (NSPasteboard.accessBehavior), the quarantine
// mark, and the once-only clipboard notice.
#import <AppKit/AppKit.h>
#import <ServiceManagement/ServiceManagement.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/autostart.h"
#include "app/platform.h"
#include "app/platform_darwin.h"
#include "support.h"
#include "tests/support/child_output.h"

namespace apptest {
namespace {

class SystemSettings : public ::testing::Test {
 protected:
  SystemSettings() : pool_([[NSAutoreleasePool alloc] init]) { setenv("HOME", home_.path().c_str(), 1); }
  ~SystemSettings() override {
    [[NSPasteboard generalPasteboard] standInSetAccessBehavior:-1];
    [SMAppService standInReset];
    [NSRunningApplication standInReset];
    [pool_ drain];
  }
  TempDir home_;
  NSAutoreleasePool* pool_;
};

NSString* Ns(const std::string& text) { return [NSString stringWithUTF8String:text.c_str()]; }

std::string ThisExecutable() {
  char path[PATH_MAX];
  return realpath("/proc/self/exe", path) ? path : "";
}

// macOS 13 and later: the user may switch the item off in System Settings
// while the file remains; the check mark then shows it off. So it does for
// an agent that starts another path (the app was moved since).
TEST_F(SystemSettings, TheLoginItemIsOnOnlyWhenItStartsThisAppAndTheSystemAllowsIt) {
  const std::string agent = app::getLaunchAgentPath();
  const std::string ours = app::LaunchAgentPlist(ThisExecutable());
  const std::string moved = app::LaunchAgentPlist("/Applications/Old.app/Contents/MacOS/pelkora");
  struct Case {
    const std::string* file;
    SMAppServiceStatus status;
    bool on;
  };
  const Case cases[] = {
      {nullptr, SMAppServiceStatusEnabled, false},
      {&ours, SMAppServiceStatusEnabled, true},
      {&ours, SMAppServiceStatusRequiresApproval, false},
      {&ours, SMAppServiceStatusNotFound, true},  // not yet seen by the system: the file decides
      {&ours, SMAppServiceStatusNotRegistered, true},
      {&moved, SMAppServiceStatusEnabled, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.file != nullptr) + " " + std::to_string(c.status));
    if (c.file != nullptr) {
      WriteFile(agent, *c.file);
    } else {
      std::remove(agent.c_str());
    }
    [SMAppService standInSetLegacyStatus:c.status forPath:Ns(agent)];
    EXPECT_EQ(app::checkAutoStart(), c.on);
    // The system's say about another agent is not ours.
    [SMAppService standInSetLegacyStatus:SMAppServiceStatusNotFound forPath:Ns(agent)];
    [SMAppService standInSetLegacyStatus:SMAppServiceStatusRequiresApproval forPath:Ns(agent + ".other")];
    EXPECT_EQ(app::checkAutoStart(), c.file == &ours);
    [SMAppService standInSetLegacyStatus:SMAppServiceStatusNotFound forPath:Ns(agent + ".other")];
  }
  EXPECT_EQ(std::string([[SMAppService standInLastLegacyPath] UTF8String]), agent);
}

// At launch, an agent made before the app was moved is written for this
// app; the system's say (RequiresApproval) leads to the Login Items pane.
TEST_F(SystemSettings, TheAgentFollowsTheMovedAppAndApprovalLeadsToLoginItems) {
  const std::string agent = app::getLaunchAgentPath();
  ASSERT_FALSE(app::followAutoStart());  // no agent: nothing to follow
  EXPECT_FALSE(std::filesystem::exists(agent));
  WriteFile(agent, app::LaunchAgentPlist("/Applications/Old.app/Contents/MacOS/pelkora"));
  [SMAppService standInSetLegacyStatus:SMAppServiceStatusEnabled forPath:Ns(agent)];
  EXPECT_FALSE(app::checkAutoStart());
  ASSERT_FALSE(app::followAutoStart());
  EXPECT_EQ(ReadFile(agent), app::LaunchAgentPlist(ThisExecutable()));
  EXPECT_TRUE(app::checkAutoStart());

  EXPECT_FALSE(app::autoStartNeedsApproval());
  [SMAppService standInSetLegacyStatus:SMAppServiceStatusRequiresApproval forPath:Ns(agent)];
  EXPECT_TRUE(app::autoStartNeedsApproval());
  const NSInteger before = [SMAppService standInLoginItemsOpenings];
  app::openLoginItemSettings();
  EXPECT_EQ([SMAppService standInLoginItemsOpenings], before + 1);
}

// Ticking start at login writes the agent and asks the system at once; the
// system learns of the file a little later. A user who switched Pelkora off
// under Login Items is still led there.
TEST_F(SystemSettings, AnAgentJustWrittenIsAskedAboutOnceTheSystemKnowsIt) {
  const std::string agent = app::getLaunchAgentPath();
  [SMAppService standInSetRegistrationDelay:0.5];
  [SMAppService standInSetLegacyStatus:SMAppServiceStatusRequiresApproval forPath:Ns(agent)];
  ASSERT_FALSE(app::setAutoStart(true));
  EXPECT_TRUE(app::autoStartNeedsApproval());
  [SMAppService standInSetLegacyStatus:SMAppServiceStatusEnabled forPath:Ns(agent)];
  ASSERT_FALSE(app::setAutoStart(true));
  EXPECT_FALSE(app::autoStartNeedsApproval());
  ASSERT_FALSE(app::setAutoStart(false));
}

TEST_F(SystemSettings, ClipboardAccessFollowsTheSystemsSetting) {
  NSPasteboard* board = [NSPasteboard generalPasteboard];
  [board standInSetAccessBehavior:-1];  // before macOS 15.4
  EXPECT_EQ(app::pasteboardAccess(), app::PasteboardAccess::kNoSetting);
  EXPECT_EQ(app::clipboardReads(), app::ClipboardReads::kAllowed);
  const struct {
    NSInteger behavior;
    app::PasteboardAccess access;
    app::ClipboardReads reads;
  } cases[] = {
      {NSPasteboardAccessBehaviorDefault, app::PasteboardAccess::kDefault, app::ClipboardReads::kMayAsk},
      {NSPasteboardAccessBehaviorAsk, app::PasteboardAccess::kAsk, app::ClipboardReads::kMayAsk},
      {NSPasteboardAccessBehaviorAlwaysAllow, app::PasteboardAccess::kAlwaysAllow, app::ClipboardReads::kAllowed},
      {NSPasteboardAccessBehaviorAlwaysDeny, app::PasteboardAccess::kAlwaysDeny, app::ClipboardReads::kRefused},
  };
  for (const auto& c : cases) {
    [board standInSetAccessBehavior:c.behavior];
    EXPECT_EQ(app::pasteboardAccess(), c.access) << c.behavior;
    EXPECT_EQ(app::clipboardReads(), c.reads) << c.behavior;
  }
  // Asking reads nothing of the clipboard itself.
  EXPECT_EQ([board standInStringReads], 0u);
}

// Asking leaves no mark; the mark is left when told, once the notice was
// posted.
TEST_F(SystemSettings, TheClipboardNoticeIsMarkedShownOnlyWhenTold) {
  EXPECT_FALSE(app::pasteboardNoticeShown());
  EXPECT_FALSE(app::pasteboardNoticeShown());
  app::markPasteboardNoticeShown();
  EXPECT_TRUE(app::pasteboardNoticeShown());
  EXPECT_TRUE(std::filesystem::exists(home_ / "Library/Application Support/Pelkora/pasteboard-notice-shown"));
  // No home: nowhere to remember it, so taken as shown rather than at every start.
  unsetenv("HOME");
  EXPECT_TRUE(app::pasteboardNoticeShown());
}

// The quarantine attribute on the bundle (the stand-in's, with Darwin's
// calls): a copy from the zip keeps it after the user approved the app at
// its first open, with the approved flag set, and a move in Finder adds
// do-not-translocate (0x0100). The check build's bundle folder is made for
// the test.
TEST_F(SystemSettings, TheQuarantineFlagsSayWhatToDoBeforeStartAtLogin) {
  NSString* bundle = [[NSBundle mainBundle] bundlePath];
  ASSERT_NE(bundle, nil);
  const std::string path = [bundle fileSystemRepresentation];
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  ASSERT_FALSE(ec) << path;
  using B = app::AutoStartBlock;
  EXPECT_EQ(app::autoStartBlock(), B::kNone) << path;
  const struct {
    std::string attribute;
    B want;
  } cases[] = {
      {"0083;5f1c2b3a;Safari;3E2C6D1A-0B7E-4C55-9D1F-6A0E5B7C8D9E", B::kTranslocates},  // downloaded, unzipped in place
      {"00c3;5f1c2b3a;Safari;3E2C6D1A-0B7E-4C55-9D1F-6A0E5B7C8D9E", B::kTranslocates},  // opened there, approved
      {"01c3;5f1c2b3a;Safari;3E2C6D1A-0B7E-4C55-9D1F-6A0E5B7C8D9E", B::kNone},          // then moved in Finder
      {"0183;5f1c2b3a;Safari;3E2C6D1A-0B7E-4C55-9D1F-6A0E5B7C8D9E", B::kNotApproved},   // moved, never opened
      {"garbage", B::kNotApproved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attribute);
    ASSERT_EQ(setxattr(path.c_str(), "com.apple.quarantine", c.attribute.data(), c.attribute.size(), 0, 0), 0);
    EXPECT_EQ(app::autoStartBlock(), c.want);
  }
  ASSERT_EQ(removexattr(path.c_str(), "com.apple.quarantine", 0), 0);
  EXPECT_EQ(app::autoStartBlock(), B::kNone);
}

// What the copy of the app at `bundle` reads of itself: its bundle path and
// its block, one a line.
std::string RunCopyAt(const std::filesystem::path& bundle) {
  const std::filesystem::path exe = bundle / "Contents/MacOS/Pelkora";
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::copy_file(PELKORA_AUTOSTART_BLOCK_CHILD, exe, std::filesystem::copy_options::overwrite_existing);
  return pelkora::test::RunForOutput({exe.string()}).value_or("");
}

// An app that runs translocated (opened in place from a download) is told
// to move it in Finder, whatever its flags; the same app where it was put
// is not.
TEST_F(SystemSettings, ACopyRunningTranslocatedMustBeMovedInFinder) {
  const std::filesystem::path root = home_.path();
  const std::filesystem::path moved = root / "private/var/folders/xy/T/AppTranslocation/1A2B/d/Pelkora.app";
  const std::filesystem::path placed = root / "Applications/Pelkora.app";
  const std::string translocated = RunCopyAt(moved);
  ASSERT_NE(translocated.find("/AppTranslocation/"), std::string::npos) << translocated;
  EXPECT_NE(translocated.find("\ntranslocates\n"), std::string::npos) << translocated;
  const std::string there = RunCopyAt(placed);
  ASSERT_FALSE(there.empty());
  EXPECT_NE(there.find("\nnone\n"), std::string::npos) << there;
}

// A later copy of the app ends; the system is told not to reopen the app
// at login, since the login item starts it.
TEST_F(SystemSettings, ALaterCopyEndsAndTheSystemDoesNotReopenTheAppAtLogin) {
  NSString* const kId = @"com.marlowfen.pelkora";
  NSDate* const now = [NSDate date];
  EXPECT_TRUE([[NSApplication sharedApplication] standInRelaunchesOnLogin]);
  EXPECT_TRUE(app::claimSingleInstance());  // no bundle identifier: not an app
  EXPECT_FALSE([NSApp standInRelaunchesOnLogin]);

  [NSRunningApplication standInSetCurrentBundleIdentifier:kId];
  EXPECT_TRUE(app::claimSingleInstance());  // alone
  [NSRunningApplication standInAddApplicationWithPid:getpid() + 1
                                    bundleIdentifier:@"com.example.other"
                                          launchDate:[now dateByAddingTimeInterval:-60]
                                          terminated:NO];
  EXPECT_TRUE(app::claimSingleInstance());  // another app
  [NSRunningApplication standInAddApplicationWithPid:getpid() + 2
                                    bundleIdentifier:kId
                                          launchDate:[now dateByAddingTimeInterval:-60]
                                          terminated:YES];
  EXPECT_TRUE(app::claimSingleInstance());  // a copy that is ending
  // The login agent's copy: no launch date, and an earlier pid.
  [NSRunningApplication standInAddApplicationWithPid:1 bundleIdentifier:kId launchDate:nil terminated:NO];
  EXPECT_FALSE(app::claimSingleInstance());
}

// Launch dates decide where both copies have one, whatever the pids say; a
// copy that launchd started has none (Apple documents nil), and then the
// lower pid counts as the earlier.
TEST_F(SystemSettings, LaunchDatesDecideWhichCopyGoesOnWhereBothHaveOne) {
  NSString* const kId = @"com.marlowfen.pelkora";
  NSDate* const now = [NSDate date];
  const struct {
    bool launchdStartedUs;
    double otherLaunchedAfter;  // seconds after us
    pid_t otherPid;
    bool goesOn;
  } cases[] = {
      {false, 60, 1, true},         // a later copy with a lower pid: we were first
      {false, -60, 999999, false},  // an earlier copy with a higher pid
      {true, 60, 1, false},         // no date of ours: the pid decides
      {true, 60, 999999, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.launchdStartedUs) + " " + std::to_string(c.otherLaunchedAfter));
    [NSRunningApplication standInReset];
    [NSRunningApplication standInSetCurrentBundleIdentifier:kId];
    [NSRunningApplication standInSetCurrentLaunchDate:now launchedByLaunchd:c.launchdStartedUs];
    EXPECT_EQ([[NSRunningApplication currentApplication] launchDate] == nil, c.launchdStartedUs);
    [NSRunningApplication standInAddApplicationWithPid:c.otherPid
                                      bundleIdentifier:kId
                                            launchDate:[now dateByAddingTimeInterval:c.otherLaunchedAfter]
                                            terminated:NO];
    EXPECT_EQ(app::claimSingleInstance(), c.goesOn);
  }
}

}  // namespace
}  // namespace apptest
