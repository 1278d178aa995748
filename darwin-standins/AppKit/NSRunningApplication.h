// SPDX-License-Identifier: Apache-2.0
// Stand-in for the darwin-check build: the running applications, as much as
// the single-instance check uses, and NSApplication's relaunch-at-login
// switch. Tests say which other copies run; this process is always one of
// them, as on macOS.
#pragma once
#import <AppKit/NSApplication.h>
#import <Foundation/Foundation.h>

#include <sys/types.h>

@interface NSRunningApplication : NSObject {
  pid_t pid_;
  NSString* bundleIdentifier_;
  NSDate* launchDate_;
  BOOL terminated_;
}
// This process. Its bundle identifier is nil unless a test sets one (a
// program that is not an app bundle has none).
+ (NSRunningApplication*)currentApplication;
// Every running application with this bundle identifier, this process
// included when it is one of them; an empty array for nil. Autoreleased.
+ (NSArray*)runningApplicationsWithBundleIdentifier:(NSString*)bundleIdentifier;
- (pid_t)processIdentifier;
- (NSString*)bundleIdentifier;
// Nil for an application that LaunchServices did not launch (a launchd
// job's, for one).
- (NSDate*)launchDate;
- (BOOL)isTerminated;
@end

@interface NSRunningApplication (StandInControls)
// The bundle identifier of this process from now on.
+ (void)standInSetCurrentBundleIdentifier:(NSString*)bundleIdentifier;
// Another running application.
+ (void)standInAddApplicationWithPid:(pid_t)pid
                    bundleIdentifier:(NSString*)bundleIdentifier
                          launchDate:(NSDate*)launchDate
                          terminated:(BOOL)terminated;
// This copy's launch date: `date` (nil: the moment first asked, as
// LaunchServices records it), or none at all when launchd started it.
+ (void)standInSetCurrentLaunchDate:(NSDate*)date launchedByLaunchd:(BOOL)byLaunchd;
// No other application runs, and this one has no bundle identifier again
// and a launch date of LaunchServices'.
+ (void)standInReset;
@end

@interface NSApplication (RelaunchOnLogin)
// Main thread only, like the rest of NSApplication: the stand-in aborts
// elsewhere.
- (void)disableRelaunchOnLogin;
- (void)enableRelaunchOnLogin;
@end

@interface NSApplication (RelaunchOnLoginStandInControls)
// Whether the system would reopen this app at the next login by itself.
// True until disableRelaunchOnLogin, as on macOS with "Reopen windows".
- (BOOL)standInRelaunchesOnLogin;
@end
