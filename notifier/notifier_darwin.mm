// SPDX-License-Identifier: Apache-2.0
// Notifications on macOS: the UserNotifications framework. Built without ARC;
// every routine that makes platform objects drains a pool of its own.
#import <Foundation/Foundation.h>
#import <UserNotifications/UserNotifications.h>
#include <dispatch/dispatch.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notifier/active.h"
#include "notifier/native_darwin.h"
#include "notifier/notifier.h"
#include "notifier/permission.h"
#include "notifier/rules.h"

// The center's delegate: presents notifications while the app is active and
// turns the user's answers into click reports.
@interface NotificationDelegate : NSObject <UNUserNotificationCenterDelegate>
@end

namespace notifier {
namespace {

NSString* NSStringFrom(std::string_view text) {
  NSString* s = [[[NSString alloc] initWithBytes:text.data() length:text.size()
                                        encoding:NSUTF8StringEncoding] autorelease];
  return s != nil ? s : @"";
}

// A text from the portable side; null reads as empty, and bytes that are not
// UTF-8 are replaced rather than losing the whole text.
NSString* NSStringFrom(const char* text) { return text != nullptr ? NSStringFrom(PlatformText(text)) : @""; }

std::string Utf8(NSString* text) {
  const char* bytes = [text UTF8String];
  return bytes != nullptr ? bytes : "";
}

// Without a bundle identifier the framework ends the process at the first
// touch of the notification center, so nothing here touches it then.
// Callers run on threads without a pool of their own, so it drains its own.
bool HasBundleIdentifier() {
  @autoreleasepool {
    return [[[NSBundle mainBundle] bundleIdentifier] length] > 0;
  }
}

// Guards the kept categories and their registration, so that sets reach the
// center in the order in which they were made.
std::mutex& RegistrationLock() {
  static std::mutex mu;
  return mu;
}

// The categories kept registered, and the objects behind their identifiers.
CategoryWindow& KeptWindow() {  // guarded by RegistrationLock()
  static CategoryWindow* const window = new CategoryWindow;
  return *window;
}
NSMutableDictionary* KeptCategories() {  // guarded by RegistrationLock()
  static NSMutableDictionary* const kept = [[NSMutableDictionary alloc] init];
  return kept;
}

// Whether the category `identifier` is still kept registered.
bool StillKept(NSString* identifier) {
  std::lock_guard<std::mutex> lock(RegistrationLock());
  return KeptWindow().Contains(Utf8(identifier));
}

// What a post needs once it has been handed over; owned by the completion
// handlers that carry it. Holds its objects itself, because not every blocks
// runtime retains the objects a block captures.
struct PendingPost {
  PendingPost(UNUserNotificationCenter* c, UNNotificationRequest* r, NSString* id, PostedHandler done)
      : center([c retain]),
        request([r retain]),
        categoryId([id retain]),
        posted(std::move(done)),
        wait(CategoryWait::Clock::now()) {}
  PendingPost(const PendingPost&) = delete;
  PendingPost& operator=(const PendingPost&) = delete;
  ~PendingPost() {
    [center release];
    [request release];
    [categoryId release];
  }

  UNUserNotificationCenter* const center;
  UNNotificationRequest* const request;
  NSString* const categoryId;
  const PostedHandler posted;  // may be empty
  CategoryWait wait;           // touched only by the one handler running at a time
};

void Add(std::shared_ptr<PendingPost> post) {
  [post->center addNotificationRequest:post->request
                 withCompletionHandler:^(NSError* error) {
                   pelkora::Error outcome;
                   if (error != nil) {
                     NSLog(@"❌ 通知发送失败: %@", error);
                     outcome = pelkora::Error::Make(Utf8([error description]));
                   }
                   if (post->posted) post->posted(std::move(outcome));
                 }];
}

// Category sets take effect some time after setNotificationCategories:, and a
// notification posted before its category is in place shows no buttons. So
// look until the category is there, then add the request.
void AddOnceRegistered(std::shared_ptr<PendingPost> post) {
  [post->center getNotificationCategoriesWithCompletionHandler:^(NSSet* categories) {
    bool registered = false;
    for (UNNotificationCategory* category in categories) {
      if ([[category identifier] isEqualToString:post->categoryId]) {
        registered = true;
        break;
      }
    }
    const bool superseded = !StillKept(post->categoryId);
    if (post->wait.ShouldPost(registered, superseded, CategoryWait::Clock::now())) {
      Add(post);
      return;
    }
    // Rare and short: the center normally shows the set at the first look.
    // Look again later, leaving the framework's queue free meanwhile.
    const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(post->wait.NextPause());
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, static_cast<std::int64_t>(pause.count())),
                   dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), ^{
                     @autoreleasepool {
                       AddOnceRegistered(post);
                     }
                   });
  }];
}

// Posts wait for the answer to the permission request: one added while the
// question shows is dropped by the system.
PermissionGate& Permission() {
  static PermissionGate* const gate = new PermissionGate;
  return *gate;
}

// The center does not retain its delegate: this one lives as long as the
// process.
NotificationDelegate* SharedDelegate() {
  static NotificationDelegate* const shared = [[NotificationDelegate alloc] init];
  return shared;
}

}  // namespace

void InstallNotificationDelegate() {
  @autoreleasepool {
    if (!HasBundleIdentifier()) return;
    HoldReportsUntilHandled();
    [[UNUserNotificationCenter currentNotificationCenter] setDelegate:SharedDelegate()];
  }
}

void InitNotificationNative() {
  @autoreleasepool {
    if (!HasBundleIdentifier()) return;
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
    [center setDelegate:SharedDelegate()];
    Permission().Ask();
    [center requestAuthorizationWithOptions:(UNAuthorizationOptionBadge | UNAuthorizationOptionSound |
                                             UNAuthorizationOptionAlert)
                          completionHandler:^(BOOL granted, NSError* error) {
                            if (!granted) NSLog(@"❌ 通知权限被拒绝: %@", error);
                            Permission().Answer(granted == YES);
                          }];
  }
}

void ShowNotificationNative(const char* title, const char* body, const char* buttons, const char* userData,
                            PostedHandler posted) {
  @autoreleasepool {
    if (!HasBundleIdentifier()) {
      if (posted) posted(pelkora::Error::Make("no bundle identifier: the notification was not posted"));
      return;
    }
    NSString* titleText = NSStringFrom(title);
    NSString* bodyText = NSStringFrom(body);
    NSString* userDataText = NSStringFrom(userData);
    UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];

    const std::vector<std::string> list = ButtonList(PlatformText(buttons != nullptr ? buttons : ""));
    NSMutableArray* buttonTitles = [NSMutableArray arrayWithCapacity:list.size()];
    for (const std::string& entry : list) [buttonTitles addObject:NSStringFrom(entry)];
    const std::vector<Action> actionList = ActionsFor(list);
    NSMutableArray* actions = [NSMutableArray array];
    for (const Action& action : actionList) {
      [actions addObject:[UNNotificationAction actionWithIdentifier:NSStringFrom(action.identifier)
                                                              title:NSStringFrom(action.title)
                                                            options:UNNotificationActionOptionForeground]];
    }

    // One category per button set, under an identifier that the set alone
    // decides: the set registered after a relaunch is the one the listed
    // notifications of earlier runs name. The whole kept set goes to the
    // center at every post, so a set the center lost comes back.
    const std::string identifier = CategoryIdentifier(actionList);
    NSString* categoryId = NSStringFrom(identifier);
    {
      std::lock_guard<std::mutex> lock(RegistrationLock());
      NSMutableDictionary* kept = KeptCategories();
      [kept setObject:[UNNotificationCategory categoryWithIdentifier:categoryId
                                                             actions:actions
                                                   intentIdentifiers:[NSArray array]
                                                             options:UNNotificationCategoryOptionNone]
               forKey:categoryId];
      for (const std::string& dropped : KeptWindow().Post(identifier)) {
        [kept removeObjectForKey:NSStringFrom(dropped)];
      }
      [center setNotificationCategories:[NSSet setWithArray:[kept allValues]]];
    }

    UNMutableNotificationContent* content = [[[UNMutableNotificationContent alloc] init] autorelease];
    [content setTitle:titleText];
    [content setBody:bodyText];
    [content setSound:[UNNotificationSound defaultSound]];
    [content setCategoryIdentifier:categoryId];
    id values[] = {userDataText, buttonTitles, categoryId};
    id keys[] = {NSStringFrom(kUserDataKey), NSStringFrom(kButtonsKey), NSStringFrom(kCategoryIdKey)};
    [content setUserInfo:[NSDictionary dictionaryWithObjects:values forKeys:keys count:3]];

    UNTimeIntervalNotificationTrigger* trigger = [UNTimeIntervalNotificationTrigger triggerWithTimeInterval:0.1
                                                                                                    repeats:NO];
    UNNotificationRequest* request = [UNNotificationRequest requestWithIdentifier:[[NSUUID UUID] UUIDString]
                                                                          content:content
                                                                          trigger:trigger];
    auto post = std::make_shared<PendingPost>(center, request, categoryId, std::move(posted));
    Permission().Submit([post] { AddOnceRegistered(post); },
                        [post] {
                          if (post->posted) {
                            post->posted(pelkora::Error::Make("dropped while the permission question showed"));
                          }
                        });
  }
}

namespace {

class darwinNotifier final : public ReportingNotifier {
 public:
  pelkora::Error Init() override {
    MakeActive();
    if (!HasBundleIdentifier()) {
      return pelkora::Error::Make("no bundle identifier: notifications work only when run from the application bundle");
    }
    InitNotificationNative();
    return {};
  }

  pelkora::Error Show(std::string_view title, std::string_view body, std::string_view buttons,
                      std::string_view userData) override {
    if (!HasBundleIdentifier()) {
      return pelkora::Error::Make("no bundle identifier: the notification was not posted");
    }
    Post(title, body, buttons, userData, nullptr);
    return {};
  }

  void ShowThen(std::string_view title, std::string_view body, std::string_view buttons, std::string_view userData,
                PostedHandler posted) override {
    Post(title, body, buttons, userData, std::move(posted));
  }

  void OnRefused(std::function<void()> refused) override { Permission().OnRefused(std::move(refused)); }

 private:
  static void Post(std::string_view title, std::string_view body, std::string_view buttons, std::string_view userData,
                   PostedHandler posted) {
    // NUL-terminated copies, released in reverse order on the way out.
    const std::string titleCopy(title);
    const std::string bodyCopy(body);
    const std::string buttonsCopy(buttons);
    const std::string userDataCopy(userData);
    ShowNotificationNative(titleCopy.c_str(), bodyCopy.c_str(), buttonsCopy.c_str(), userDataCopy.c_str(),
                           std::move(posted));
  }
};

}  // namespace

std::unique_ptr<Notifier> newNotifier() { return std::make_unique<darwinNotifier>(); }

}  // namespace notifier

@implementation NotificationDelegate

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
       willPresentNotification:(UNNotification*)notification
         withCompletionHandler:(void (^)(UNNotificationPresentationOptions))completionHandler {
  // List and Banner together take the place of the deprecated Alert: Banner
  // alone would keep a notification shown while Pelkora is frontmost out of
  // Notification Center.
  completionHandler(UNNotificationPresentationOptionSound | UNNotificationPresentationOptionList |
                    UNNotificationPresentationOptionBanner);
}

- (void)userNotificationCenter:(UNUserNotificationCenter*)center
    didReceiveNotificationResponse:(UNNotificationResponse*)response
             withCompletionHandler:(void (^)(void))completionHandler {
  using notifier::NSStringFrom;
  using notifier::Utf8;
  std::string report;
  @autoreleasepool {
    NSDictionary* userInfo = [[[[response notification] request] content] userInfo];
    id userData = [userInfo objectForKey:NSStringFrom(notifier::kUserDataKey)];
    id buttons = [userInfo objectForKey:NSStringFrom(notifier::kButtonsKey)];
    std::vector<std::string> titles;
    if ([buttons isKindOfClass:[NSArray class]]) {
      for (NSUInteger i = 0; i < [buttons count]; ++i) {
        titles.push_back(Utf8([[buttons objectAtIndex:i] description]));
      }
    }
    NSString* action = [response actionIdentifier];
    report = notifier::ClickReport(userData != nil ? Utf8([userData description]) : std::string(), titles, Utf8(action),
                                   [action isEqualToString:UNNotificationDefaultActionIdentifier]);
  }
  notifier::onNotificationButton(report.c_str());
  completionHandler();
}

@end
