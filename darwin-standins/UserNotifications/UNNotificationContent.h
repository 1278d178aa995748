// SPDX-License-Identifier: Apache-2.0
// Stand-in: notification content and sound, as far as our code uses them.
#pragma once
#import <Foundation/Foundation.h>

@interface UNNotificationSound : NSObject
+ (instancetype)defaultSound;
@end

@interface UNNotificationContent : NSObject <NSCopying, NSMutableCopying> {
 @protected
  NSString* title_;
  NSString* body_;
  UNNotificationSound* sound_;
  NSString* categoryIdentifier_;
  NSDictionary* userInfo_;
}
@property(nonatomic, readonly, copy) NSString* title;
@property(nonatomic, readonly, copy) NSString* body;
@property(nonatomic, readonly, retain) UNNotificationSound* sound;
@property(nonatomic, readonly, copy) NSString* categoryIdentifier;
@property(nonatomic, readonly, copy) NSDictionary* userInfo;
@end

@interface UNMutableNotificationContent : UNNotificationContent
@property(nonatomic, copy) NSString* title;
@property(nonatomic, copy) NSString* body;
@property(nonatomic, retain) UNNotificationSound* sound;
@property(nonatomic, copy) NSString* categoryIdentifier;
@property(nonatomic, copy) NSDictionary* userInfo;
@end
