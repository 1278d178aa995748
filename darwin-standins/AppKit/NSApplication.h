// SPDX-License-Identifier: Apache-2.0
// Stand-in for the darwin-check build: the application object, as much as
// the tray uses. Behaves like AppKit except where noted.
#pragma once
#import <Foundation/Foundation.h>

typedef NS_ENUM(NSInteger, NSApplicationActivationPolicy) {
  NSApplicationActivationPolicyRegular = 0,
  NSApplicationActivationPolicyAccessory = 1,
  NSApplicationActivationPolicyProhibited = 2,
};

extern NSString* const NSApplicationWillFinishLaunchingNotification;
extern NSString* const NSApplicationDidFinishLaunchingNotification;
extern NSString* const NSApplicationWillTerminateNotification;

@protocol NSApplicationDelegate <NSObject>
@optional
- (void)applicationWillFinishLaunching:(NSNotification*)notification;
- (void)applicationDidFinishLaunching:(NSNotification*)notification;
- (void)applicationWillTerminate:(NSNotification*)notification;
@end

@interface NSApplication : NSObject {
  id<NSApplicationDelegate> delegate_;
  NSApplicationActivationPolicy policy_;
  BOOL running_;
  BOOL terminated_;
  NSInteger terminateCount_;
}
+ (NSApplication*)sharedApplication;
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)policy;
- (NSApplicationActivationPolicy)activationPolicy;
// Not retained, as in AppKit.
- (void)setDelegate:(id<NSApplicationDelegate>)delegate;
- (id<NSApplicationDelegate>)delegate;
- (BOOL)isRunning;
// Tells the delegate that launching will finish and then that it has (the
// notification center stand-in learns in between that launching is over),
// then runs the main run loop until -terminate:. Call on the main thread.
- (void)run;
// Tells the delegate that the application will terminate. Where AppKit then
// ends the process, the stand-in ends -run instead, so that a test can look
// at what happened.
- (void)terminate:(id)sender;

// Stand-in only: how often -terminate: has been called.
- (NSInteger)standinTerminateCount;
@end

// Set by +sharedApplication.
extern NSApplication* NSApp;
