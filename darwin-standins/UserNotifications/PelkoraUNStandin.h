// SPDX-License-Identifier: Apache-2.0
// Test controls of the notification-center stand-in: what the code under test
// registered and posted, and the platform's side of the conversation (the
// permission answer, failed posts, the user's answers). Not a platform class.
#pragma once
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>

@interface PelkoraUNStandin : NSObject

// Back to a fresh center: nothing recorded, no delegate, launching not yet
// finished and no launch answer, the permission undecided (a program the
// user was never asked about: posts are refused), the user allowing at the
// question 0.2 s after it shows, posts accepted, registrations applied
// promptly, a bundle identifier, and nothing kept beyond the process. Waits
// for queued work first.
+ (void)reset;

// What the system keeps across launches, the registered categories and the
// user's permission answer, is read from `path` (when it exists) and written
// there at every change, so that another process (a relaunch) finds it.
+ (void)keepLastingStateIn:(NSString*)path;
// The categories kept in `path`: identifier -> array of action titles.
+ (NSDictionary*)categoriesKeptIn:(NSString*)path;

// What [[NSBundle mainBundle] bundleIdentifier] answers; nil for a bare binary.
+ (void)setBundleIdentifier:(NSString*)identifier;
// How often currentNotificationCenter was asked while there was no bundle
// identifier. The platform ends the process at the first such request.
+ (NSUInteger)centerRequestsWithoutBundle;

// While the permission is undecided, a permission request shows the
// question and the user answers it `granted` (with `error`) after the answer
// delay; the completion handler runs then, and the answer is the decision.
// Once decided, a request asks nothing and answers with the decision. Until
// allowed, requests are refused (UNErrorDomain, code 1) and shown nowhere.
+ (void)setAuthorizationGranted:(BOOL)granted error:(NSError*)error;
// How long the user takes to answer the question.
+ (void)setAnswerDelay:(NSTimeInterval)seconds;
// The user decided in System Settings (or at an earlier run's question).
+ (void)setDecision:(BOOL)allowed;
// Forgets the permission requests recorded so far.
+ (void)forgetAuthorizationRequests;
// How many permission questions were shown.
+ (NSUInteger)permissionQuestions;
// Waits up to `seconds` until the permission is decided.
+ (BOOL)waitForDecision:(NSTimeInterval)seconds;
// The options of every permission request, as NSNumbers, in order.
+ (NSArray*)authorizationRequests;

// While held, category sets wait; on release they are applied in order.
+ (void)setHoldsCategoryRegistration:(BOOL)hold;
// Every set handed to setNotificationCategories:, in order.
+ (NSArray*)categoryRegistrations;
// The set the center holds now.
+ (NSSet*)registeredCategories;
// How many times getNotificationCategoriesWithCompletionHandler: has answered.
+ (NSUInteger)categoryLookups;
// Waits up to `seconds` until it has answered at least `count` times.
+ (BOOL)waitForCategoryLookups:(NSUInteger)count seconds:(NSTimeInterval)seconds;

// The buttons a notification for `request` shows now, in a banner or listed
// in Notification Center: the actions of the registered category that its
// content names. The center looks them up each time it shows one, so a
// notification whose category is no longer registered shows none (an empty
// array); nor does one the center refused.
+ (NSArray*)actionsShownFor:(UNNotificationRequest*)request;

// Later posts fail with `error`; nil makes them succeed.
+ (void)setPostError:(NSError*)error;
// Every request handed to addNotificationRequest:, in order.
+ (NSArray*)postedRequests;
// For each posted request, the identifiers of the categories that were
// registered when it was added (an NSSet of NSStrings).
+ (NSArray*)categoriesAtPost;
// Waits up to `seconds` until at least `count` requests have been posted.
+ (BOOL)waitForPostedRequests:(NSUInteger)count seconds:(NSTimeInterval)seconds;

// Waits until the center's thread has run everything queued so far and whatever
// that queued in turn; held registrations do not count. NO after 10 s.
+ (BOOL)drain;

// The user answered `request` while the application was not running, and
// the answer launches it: the center hands it to the first delegate set
// before launching finishes, on the center's thread, right after the delegate
// is set. Once launching has finished it is gone.
+ (void)queueLaunchResponseTo:(UNNotificationRequest*)request withAction:(NSString*)actionIdentifier;
// The application has finished launching (the NSApplication stand-in says so
// between applicationWillFinishLaunching: and applicationDidFinishLaunching:).
+ (void)applicationDidFinishLaunching;

// Plays the user's answer to `request` through the delegate, on the center's
// thread. Returns once the delegate has called the completion handler; NO if
// there is no delegate or it did not within 10 s.
+ (BOOL)respondTo:(UNNotificationRequest*)request withAction:(NSString*)actionIdentifier;
// How many response completion handlers have been called.
+ (NSUInteger)responseCompletions;
// Asks the delegate, on the center's thread, how to present `request` while the
// application is active: the options it passed to its completion handler, or
// NSNotFound when it did not call it.
+ (NSUInteger)presentationOptionsFor:(UNNotificationRequest*)request;
// YES when called on the center's thread.
+ (BOOL)isCenterThread;

@end
