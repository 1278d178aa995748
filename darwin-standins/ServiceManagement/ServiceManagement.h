// SPDX-License-Identifier: Apache-2.0
// Stand-in for ServiceManagement's SMAppService (macOS 13 and later), for
// the darwin-check build: the class methods our code calls, and controls
// for tests.
#pragma once
#import <Foundation/Foundation.h>

typedef NS_ENUM(NSInteger, SMAppServiceStatus) {
  SMAppServiceStatusNotRegistered = 0,
  SMAppServiceStatusEnabled = 1,
  SMAppServiceStatusRequiresApproval = 2,
  SMAppServiceStatusNotFound = 3,
};

@interface SMAppService : NSObject
// The state of a launch agent installed as a property list: RequiresApproval
// once the user has switched it off in System Settings › General › Login
// Items, while the file is still there.
+ (SMAppServiceStatus)statusForLegacyURL:(NSURL*)url;
// Opens System Settings at General › Login Items, where the user allows an
// item that is switched off. Returns without waiting.
+ (void)openSystemSettingsLoginItems;
@end

@interface SMAppService (StandInControls)
// What statusForLegacyURL: answers for the agent at `path` from now on
// (NotFound for a path never set), once the registration delay has passed.
+ (void)standInSetLegacyStatus:(SMAppServiceStatus)status forPath:(NSString*)path;
// How long after an agent's file last changed the system still reports
// NotFound for it, as for a file it has not seen yet (0 at first).
+ (void)standInSetRegistrationDelay:(NSTimeInterval)seconds;
// Every status forgotten, no delay, no path asked about.
+ (void)standInReset;
// The path of the last URL asked about, or nil.
+ (NSString*)standInLastLegacyPath;
// How often the Login Items settings were opened.
+ (NSInteger)standInLoginItemsOpenings;
@end
