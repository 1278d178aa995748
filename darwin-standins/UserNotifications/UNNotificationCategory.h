// SPDX-License-Identifier: Apache-2.0
// Stand-in: notification actions and categories.
#pragma once
#import <Foundation/Foundation.h>

typedef NS_OPTIONS(NSUInteger, UNNotificationActionOptions) {
  UNNotificationActionOptionAuthenticationRequired = 1 << 0,
  UNNotificationActionOptionDestructive = 1 << 1,
  UNNotificationActionOptionForeground = 1 << 2,
};

typedef NS_OPTIONS(NSUInteger, UNNotificationCategoryOptions) {
  UNNotificationCategoryOptionNone = 0,
  UNNotificationCategoryOptionCustomDismissAction = 1 << 0,
};

@interface UNNotificationAction : NSObject {
  NSString* identifier_;
  NSString* title_;
  UNNotificationActionOptions options_;
}
+ (instancetype)actionWithIdentifier:(NSString*)identifier
                               title:(NSString*)title
                             options:(UNNotificationActionOptions)options;
@property(nonatomic, readonly, copy) NSString* identifier;
@property(nonatomic, readonly, copy) NSString* title;
@property(nonatomic, readonly) UNNotificationActionOptions options;
@end

@interface UNNotificationCategory : NSObject {
  NSString* identifier_;
  NSArray* actions_;
  NSArray* intentIdentifiers_;
  UNNotificationCategoryOptions options_;
}
+ (instancetype)categoryWithIdentifier:(NSString*)identifier
                               actions:(NSArray*)actions
                     intentIdentifiers:(NSArray*)intentIdentifiers
                               options:(UNNotificationCategoryOptions)options;
@property(nonatomic, readonly, copy) NSString* identifier;
@property(nonatomic, readonly, copy) NSArray* actions;
@property(nonatomic, readonly, copy) NSArray* intentIdentifiers;
@property(nonatomic, readonly) UNNotificationCategoryOptions options;
@end
