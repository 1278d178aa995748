// SPDX-License-Identifier: Apache-2.0
// Stand-in umbrella for the darwin-check build: the UserNotifications classes our code uses.
#pragma once
#import <Foundation/Foundation.h>

#import <UserNotifications/UNNotificationCategory.h>
#import <UserNotifications/UNNotificationContent.h>
#import <UserNotifications/UNNotificationRequest.h>
#import <UserNotifications/UNUserNotificationCenter.h>
