// SPDX-License-Identifier: Apache-2.0
#import <AppKit/AppKit.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

std::mutex g_mu;
NSString* g_currentBundleIdentifier = nil;  // guarded by g_mu; retained
NSMutableArray* g_others = nil;             // guarded by g_mu; of NSRunningApplication
bool g_relaunchesOnLogin = true;            // guarded by g_mu
// When LaunchServices launched this copy; nil for a copy that launchd
// started (a login agent's job), which Apple documents has no launch date.
NSDate* g_currentLaunchDate = nil;  // guarded by g_mu; retained
bool g_currentByLaunchd = false;    // guarded by g_mu

// Requires g_mu.
NSDate* CurrentLaunchDateLocked() {
  if (g_currentByLaunchd) return nil;
  if (g_currentLaunchDate == nil) g_currentLaunchDate = [[NSDate alloc] init];
  return g_currentLaunchDate;
}

void RequireMainThread(const char* what) {
  if (![NSThread isMainThread]) {
    std::fprintf(stderr, "stand-in AppKit: %s called off the main thread\n", what);
    std::abort();
  }
}

}  // namespace

@interface NSRunningApplication (StandInMaking)
- (instancetype)initWithPid:(pid_t)pid
           bundleIdentifier:(NSString*)bundleIdentifier
                 launchDate:(NSDate*)launchDate
                 terminated:(BOOL)terminated;
@end

@implementation NSRunningApplication

- (instancetype)initWithPid:(pid_t)pid
           bundleIdentifier:(NSString*)bundleIdentifier
                 launchDate:(NSDate*)launchDate
                 terminated:(BOOL)terminated {
  if ((self = [super init]) != nil) {
    pid_ = pid;
    bundleIdentifier_ = [bundleIdentifier copy];
    launchDate_ = [launchDate retain];
    terminated_ = terminated;
  }
  return self;
}

- (void)dealloc {
  [bundleIdentifier_ release];
  [launchDate_ release];
  [super dealloc];
}

+ (NSRunningApplication*)currentApplication {
  std::lock_guard<std::mutex> lock(g_mu);
  return [[[NSRunningApplication alloc] initWithPid:getpid()
                                   bundleIdentifier:g_currentBundleIdentifier
                                         launchDate:CurrentLaunchDateLocked()
                                         terminated:NO] autorelease];
}

+ (NSArray*)runningApplicationsWithBundleIdentifier:(NSString*)bundleIdentifier {
  NSMutableArray* found = [NSMutableArray array];
  if (bundleIdentifier == nil) return found;
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_currentBundleIdentifier != nil && [g_currentBundleIdentifier isEqualToString:bundleIdentifier]) {
    [found addObject:[[[NSRunningApplication alloc] initWithPid:getpid()
                                               bundleIdentifier:g_currentBundleIdentifier
                                                     launchDate:CurrentLaunchDateLocked()
                                                     terminated:NO] autorelease]];
  }
  for (NSRunningApplication* app in g_others) {
    if ([[app bundleIdentifier] isEqualToString:bundleIdentifier]) [found addObject:app];
  }
  return found;
}

- (pid_t)processIdentifier {
  return pid_;
}

- (NSString*)bundleIdentifier {
  return [[bundleIdentifier_ retain] autorelease];
}

- (NSDate*)launchDate {
  return [[launchDate_ retain] autorelease];
}

- (BOOL)isTerminated {
  return terminated_;
}

+ (void)standInSetCurrentBundleIdentifier:(NSString*)bundleIdentifier {
  std::lock_guard<std::mutex> lock(g_mu);
  NSString* old = g_currentBundleIdentifier;
  g_currentBundleIdentifier = [bundleIdentifier copy];
  [old release];
}

+ (void)standInAddApplicationWithPid:(pid_t)pid
                    bundleIdentifier:(NSString*)bundleIdentifier
                          launchDate:(NSDate*)launchDate
                          terminated:(BOOL)terminated {
  NSRunningApplication* app = [[NSRunningApplication alloc] initWithPid:pid
                                                       bundleIdentifier:bundleIdentifier
                                                             launchDate:launchDate
                                                             terminated:terminated];
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_others == nil) g_others = [[NSMutableArray alloc] init];
  [g_others addObject:app];
  [app release];
}

+ (void)standInSetCurrentLaunchDate:(NSDate*)date launchedByLaunchd:(BOOL)byLaunchd {
  std::lock_guard<std::mutex> lock(g_mu);
  [g_currentLaunchDate release];
  g_currentLaunchDate = [date retain];
  g_currentByLaunchd = byLaunchd;
}

+ (void)standInReset {
  std::lock_guard<std::mutex> lock(g_mu);
  [g_currentLaunchDate release];
  g_currentLaunchDate = nil;
  g_currentByLaunchd = false;
  [g_others removeAllObjects];
  [g_currentBundleIdentifier release];
  g_currentBundleIdentifier = nil;
}

@end

@implementation NSApplication (RelaunchOnLogin)

- (void)disableRelaunchOnLogin {
  RequireMainThread("-[NSApplication disableRelaunchOnLogin]");
  std::lock_guard<std::mutex> lock(g_mu);
  g_relaunchesOnLogin = false;
}

- (void)enableRelaunchOnLogin {
  RequireMainThread("-[NSApplication enableRelaunchOnLogin]");
  std::lock_guard<std::mutex> lock(g_mu);
  g_relaunchesOnLogin = true;
}

- (BOOL)standInRelaunchesOnLogin {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_relaunchesOnLogin ? YES : NO;
}

@end
