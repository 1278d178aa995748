// SPDX-License-Identifier: Apache-2.0
// One run of the macOS notifier in a process of its own, for the relaunch
// tests: the center's lasting state is kept in the file argv[1]; the run asks
// for permission, posts one notification with the buttons argv[2], and
// prints the category identifier of what it posted.
//   notifier_relaunch_child STATE BUTTONS
#import <Foundation/Foundation.h>
#import <UserNotifications/PelkoraUNStandin.h>
#import <UserNotifications/UserNotifications.h>

#include <cstdio>

#include "notifier/notifier.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s STATE BUTTONS\n", argv[0]);
    return 2;
  }
  @autoreleasepool {
    [PelkoraUNStandin keepLastingStateIn:[NSString stringWithUTF8String:argv[1]]];
    auto notifier = notifier::New();
    if (notifier->Init() || notifier->Show("检测到 IP", "美国", argv[2], "ip-8.8.8.8")) return 3;
    if (![PelkoraUNStandin waitForPostedRequests:1 seconds:10] || ![PelkoraUNStandin drain]) return 4;
    UNNotificationRequest* posted = [[PelkoraUNStandin postedRequests] objectAtIndex:0];
    std::printf("%s\n", [[[posted content] categoryIdentifier] UTF8String]);
  }
  return 0;
}
