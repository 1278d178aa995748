// SPDX-License-Identifier: Apache-2.0
// Stand-in: triggers, requests, delivered notifications and the user's responses.
#pragma once
#import <Foundation/Foundation.h>
#import <UserNotifications/UNNotificationContent.h>

@interface UNNotificationTrigger : NSObject {
 @protected
  BOOL repeats_;
}
@property(nonatomic, readonly) BOOL repeats;
@end

@interface UNTimeIntervalNotificationTrigger : UNNotificationTrigger {
  NSTimeInterval timeInterval_;
}
+ (instancetype)triggerWithTimeInterval:(NSTimeInterval)timeInterval repeats:(BOOL)repeats;
@property(nonatomic, readonly) NSTimeInterval timeInterval;
@end

@interface UNNotificationRequest : NSObject {
  NSString* identifier_;
  UNNotificationContent* content_;
  UNNotificationTrigger* trigger_;
}
+ (instancetype)requestWithIdentifier:(NSString*)identifier
                              content:(UNNotificationContent*)content
                              trigger:(UNNotificationTrigger*)trigger;
@property(nonatomic, readonly, copy) NSString* identifier;
@property(nonatomic, readonly, copy) UNNotificationContent* content;
@property(nonatomic, readonly, retain) UNNotificationTrigger* trigger;
@end

@interface UNNotification : NSObject {
  UNNotificationRequest* request_;
  NSDate* date_;
}
@property(nonatomic, readonly, retain) UNNotificationRequest* request;
@property(nonatomic, readonly, retain) NSDate* date;
@end

// The action identifier of a response to a click on the notification itself,
// and of a dismissal.
extern NSString* const UNNotificationDefaultActionIdentifier;
extern NSString* const UNNotificationDismissActionIdentifier;

@interface UNNotificationResponse : NSObject {
  UNNotification* notification_;
  NSString* actionIdentifier_;
}
@property(nonatomic, readonly, retain) UNNotification* notification;
@property(nonatomic, readonly, copy) NSString* actionIdentifier;
@end
