// SPDX-License-Identifier: Apache-2.0
// The macOS notifier against the notification-center stand-in: what reaches
// the center, and how the user's answers come back.
#import <Foundation/Foundation.h>
#import <UserNotifications/PelkoraUNStandin.h>
#import <UserNotifications/UserNotifications.h>
#include <dispatch/dispatch.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/spawn.h"
#include "notifier/native_darwin.h"
#include "notifier/notifier.h"
#include "notifier/rules.h"
#include "tests/support/child_output.h"

namespace notifier {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr NSTimeInterval kPatience = 10;

std::string S(NSString* s) { return s != nil ? [s UTF8String] : "<nil>"; }

// NSLog lines, caught before they reach standard error.
std::mutex logMu;
std::vector<std::string> logLines;  // guarded by logMu

void CatchLog(NSString* line) {
  std::lock_guard<std::mutex> lock(logMu);
  logLines.push_back(S(line));
}

std::vector<std::string> LogLines() {
  std::lock_guard<std::mutex> lock(logMu);
  return logLines;
}

struct Report {
  std::string text;
  bool onCenterThread;
  NSUInteger completionsBefore;  // response completions already called when it ran
};

class DarwinNotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = [[NSAutoreleasePool alloc] init];
    [PelkoraUNStandin reset];
    // As after an earlier run in which the user allowed notifications, and
    // this process asked once already: posts go straight to the center.
    [PelkoraUNStandin setDecision:YES];
    InitNotificationNative();
    [PelkoraUNStandin drain];
    [[UNUserNotificationCenter currentNotificationCenter] setDelegate:nil];
    [PelkoraUNStandin forgetAuthorizationRequests];
    {
      std::lock_guard<std::mutex> lock(logMu);
      logLines.clear();
    }
    _NSLog_printf_handler = CatchLog;
  }

  void TearDown() override {
    [PelkoraUNStandin drain];
    _NSLog_printf_handler = nullptr;
    [pool_ drain];
  }

  void Listen(Notifier& n) {
    n.SetOnClick([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      reports_.push_back({text, [PelkoraUNStandin isCenterThread] == YES, [PelkoraUNStandin responseCompletions]});
    });
  }

  std::vector<Report> Reports() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(reports_, {});
  }

  // Shows one notification and returns the request the center received.
  UNNotificationRequest* Post(std::string_view title, std::string_view body, std::string_view buttons,
                              std::string_view userData) {
    const NSUInteger before = [[PelkoraUNStandin postedRequests] count];
    EXPECT_FALSE(notifier_->Show(title, body, buttons, userData));
    if (![PelkoraUNStandin waitForPostedRequests:before + 1 seconds:kPatience]) {
      ADD_FAILURE() << "nothing was posted";
      return nil;
    }
    return [[PelkoraUNStandin postedRequests] objectAtIndex:before];
  }

  // The answer the delegate gave for the user's response.
  std::string Answer(UNNotificationRequest* request, NSString* action) {
    EXPECT_TRUE([PelkoraUNStandin respondTo:request withAction:action]);
    const std::vector<Report> got = Reports();
    if (got.size() != 1) return "<" + std::to_string(got.size()) + " reports>";
    EXPECT_TRUE(got[0].onCenterThread);
    return got[0].text;
  }

  NSAutoreleasePool* pool_ = nil;
  std::unique_ptr<Notifier> notifier_ = New();
  std::mutex mu_;
  std::vector<Report> reports_;  // guarded by mu_
};

UNNotificationCategory* RegisteredCategory(NSString* identifier) {
  for (NSSet* set in [PelkoraUNStandin categoryRegistrations]) {
    for (UNNotificationCategory* c in set) {
      if ([[c identifier] isEqualToString:identifier]) return c;
    }
  }
  return nil;
}

std::vector<std::string> Strings(NSArray* array) {
  std::vector<std::string> out;
  for (id s in array) out.push_back(S(s));
  return out;
}

bool IsUuid(NSString* text) {
  NSUUID* uuid = [[[NSUUID alloc] initWithUUIDString:text] autorelease];
  return uuid != nil && [[uuid UUIDString] isEqualToString:text];
}

TEST_F(DarwinNotifierTest, InitInstallsOneLastingDelegateAndAsksForPermission) {
  ASSERT_FALSE(notifier_->Init());
  ASSERT_TRUE([PelkoraUNStandin drain]);
  UNUserNotificationCenter* center = [UNUserNotificationCenter currentNotificationCenter];
  id delegate = [center delegate];
  ASSERT_NE(delegate, nil);
  EXPECT_TRUE([delegate isKindOfClass:NSClassFromString(@"NotificationDelegate")]);

  // A second notifier reuses the delegate and asks again.
  auto second = New();
  ASSERT_FALSE(second->Init());
  EXPECT_EQ([center delegate], delegate);
  NSArray* asked = [PelkoraUNStandin authorizationRequests];
  ASSERT_EQ([asked count], 2u);
  for (NSNumber* options in asked) {
    EXPECT_EQ([options unsignedIntegerValue], 7u);  // badge, sound, alert
  }
  EXPECT_THAT(LogLines(), IsEmpty());  // granted: nothing to say
}

TEST_F(DarwinNotifierTest, PostsContentCategoryAndActions) {
  const struct {
    std::string buttons;
    std::vector<std::string> stored;
    std::vector<std::string> actions;
    std::string category;
  } cases[] = {
      {"Ping, Tcping, Trace",
       {"Ping", "Tcping", "Trace"},
       {"ACTION_0", "Ping", "ACTION_1", "Tcping", "ACTION_2", "Trace"},
       "CATEGORY_Ping,Tcping,Trace"},
      {" ,\n Ping , \r\n,Trace\t,",
       {"Ping", "Trace"},
       {"ACTION_0", "Ping", "ACTION_1", "Trace"},
       "CATEGORY_Ping,Trace"},
      {"One,Two,Three,Four,Five",
       {"One", "Two", "Three", "Four", "Five"},
       {"ACTION_0", "One", "ACTION_1", "Two", "ACTION_2", "Three"},
       "CATEGORY_One,Two,Three"},
      {"", {}, {}, "CATEGORY_"},
      {" , ,\n", {}, {}, "CATEGORY_"},
  };
  ASSERT_FALSE(notifier_->Init());
  for (const auto& c : cases) {
    SCOPED_TRACE("buttons \"" + c.buttons + "\"");
    UNNotificationRequest* request = Post("检测到 IP", "美国\nGoogle", c.buttons, "ip-8.8.8.8");
    ASSERT_NE(request, nil);
    EXPECT_TRUE(IsUuid([request identifier])) << S([request identifier]);

    UNTimeIntervalNotificationTrigger* trigger = (UNTimeIntervalNotificationTrigger*)[request trigger];
    ASSERT_TRUE([trigger isKindOfClass:[UNTimeIntervalNotificationTrigger class]]);
    EXPECT_EQ([trigger timeInterval], 0.1);
    EXPECT_FALSE([trigger repeats]);

    UNNotificationContent* content = [request content];
    EXPECT_EQ(S([content title]), "检测到 IP");
    EXPECT_EQ(S([content body]), "美国\nGoogle");
    EXPECT_EQ([content sound], [UNNotificationSound defaultSound]);
    NSString* categoryId = [content categoryIdentifier];
    EXPECT_EQ(S(categoryId), c.category);

    NSDictionary* info = [content userInfo];
    EXPECT_EQ([info count], 3u);
    EXPECT_EQ(S([info objectForKey:@"userData"]), "ip-8.8.8.8");
    EXPECT_EQ(Strings([info objectForKey:@"buttons"]), c.stored);
    EXPECT_EQ(S([info objectForKey:@"categoryId"]), S(categoryId));

    UNNotificationCategory* category = RegisteredCategory(categoryId);
    ASSERT_NE(category, nil);
    std::vector<std::string> actions;
    for (UNNotificationAction* a in [category actions]) {
      actions.push_back(S([a identifier]));
      actions.push_back(S([a title]));
      EXPECT_EQ([a options], 4u);  // foreground only
    }
    EXPECT_EQ(actions, c.actions);
    EXPECT_EQ([[category intentIdentifiers] count], 0u);
    EXPECT_EQ([category options], 0u);
    // The request went out once its category was in place.
    EXPECT_TRUE([[[PelkoraUNStandin categoriesAtPost] lastObject] containsObject:categoryId]);
  }
}

std::vector<std::string> ShownTitles(UNNotificationRequest* request) {
  std::vector<std::string> titles;
  for (UNNotificationAction* a in [PelkoraUNStandin actionsShownFor:request]) titles.push_back(S([a title]));
  return titles;
}

// The center looks a listed notification's buttons up by its category. One
// category serves every post of the same buttons; the
// categories of the 32 button sets posted most recently stay registered, so
// a notification keeps its buttons in Notification Center until 32 other
// sets have been posted since its own.
TEST_F(DarwinNotifierTest, ListedNotificationsKeepTheirButtonsForThirtyTwoButtonSets) {
  // The kept sets are the process's: sets of this test alone fill them first.
  for (std::size_t i = 0; i < kKeptCategories; ++i) {
    ASSERT_NE(Post("t", "b", "Fill " + std::to_string(i), "u"), nil);
  }
  EXPECT_EQ([[PelkoraUNStandin registeredCategories] count], 32u);
  UNNotificationRequest* first = Post("a", "b", "Ping, Tcping, Trace", "ip-1.1.1.1");
  ASSERT_NE(first, nil);
  // The same buttons again: the same category.
  UNNotificationRequest* again = Post("a", "b", "Ping,Tcping,Trace", "ip-3.3.3.3");
  ASSERT_NE(again, nil);
  EXPECT_EQ(S([[again content] categoryIdentifier]), S([[first content] categoryIdentifier]));
  UNNotificationRequest* second = Post("c", "d", "Trace", "ip-2.2.2.2");
  ASSERT_NE(second, nil);
  EXPECT_FALSE([[[first content] categoryIdentifier] isEqualToString:[[second content] categoryIdentifier]]);
  EXPECT_EQ(ShownTitles(first), (std::vector<std::string>{"Ping", "Tcping", "Trace"}));
  EXPECT_EQ(ShownTitles(again), (std::vector<std::string>{"Ping", "Tcping", "Trace"}));
  EXPECT_EQ(ShownTitles(second), std::vector<std::string>{"Trace"});

  // 30 other sets after "Trace": the three-button set, posted before it, is
  // the oldest of 32 and still has its buttons.
  for (int i = 0; i < 30; ++i) {
    ASSERT_NE(Post("t", "b", "B" + std::to_string(i), "u"), nil);
  }
  EXPECT_EQ([[PelkoraUNStandin registeredCategories] count], 32u);
  EXPECT_EQ(ShownTitles(first), (std::vector<std::string>{"Ping", "Tcping", "Trace"}));

  // One more set pushes it out; it shows no buttons, "Trace" still does.
  UNNotificationRequest* newest = Post("g", "h", "Ping", "u");
  ASSERT_NE(newest, nil);
  EXPECT_EQ([[PelkoraUNStandin registeredCategories] count], 32u);
  EXPECT_EQ(ShownTitles(first), std::vector<std::string>{});
  EXPECT_EQ(ShownTitles(again), std::vector<std::string>{});
  EXPECT_EQ(ShownTitles(second), std::vector<std::string>{"Trace"});
  EXPECT_EQ(ShownTitles(newest), std::vector<std::string>{"Ping"});
  for (NSSet* set in [PelkoraUNStandin categoryRegistrations]) EXPECT_LE([set count], 32u);
}

// Runs the notifier in a process of its own, as the application runs after a
// relaunch, with the center's lasting state in `state`: the category
// identifier it posted under, or "" when the run failed.
std::string RunOnce(const std::string& state, const std::string& buttons) {
  std::string printed = pelkora::test::RunForOutput({PELKORA_RELAUNCH_CHILD, state, buttons}).value_or("");
  if (!printed.empty() && printed.back() == '\n') printed.pop_back();
  return printed;
}

// The center keeps its categories across launches and replaces the whole
// set at each registration. A relaunch (pressing a button of a listed
// notification is one) registers the same set again under the same
// identifier, so the listed notifications of the earlier run keep their
// buttons. Another set in the new run replaces the old one: the stand-in
// shows what random identifiers per post did to every listed notification.
TEST(NotifierRelaunch, ListedNotificationsOfAnEarlierRunKeepTheirButtons) {
  const struct {
    std::string later;
    bool firstKept;
  } cases[] = {{"Ping, Tcping, Trace", true}, {"Trace", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("then \"" + c.later + "\"");
    char dir[] = "/tmp/pelkora-relaunch-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string state = std::string(dir) + "/center.plist";
    const std::string first = RunOnce(state, "Ping, Tcping, Trace");
    ASSERT_FALSE(first.empty());
    const std::string later = RunOnce(state, c.later);
    ASSERT_FALSE(later.empty());
    @autoreleasepool {
      NSDictionary* kept = [PelkoraUNStandin categoriesKeptIn:[NSString stringWithUTF8String:state.c_str()]];
      EXPECT_EQ(Strings([kept objectForKey:[NSString stringWithUTF8String:later.c_str()]]), ButtonList(c.later));
      NSArray* firstButtons = [kept objectForKey:[NSString stringWithUTF8String:first.c_str()]];
      if (c.firstKept) {
        EXPECT_EQ(Strings(firstButtons), (std::vector<std::string>{"Ping", "Tcping", "Trace"}));
        EXPECT_EQ([kept count], 1u);
      } else {
        EXPECT_EQ(firstButtons, nil);
      }
    }
    std::filesystem::remove_all(dir);
  }
}

TEST_F(DarwinNotifierTest, EachKindOfAnswerGivesItsReport) {
  ASSERT_FALSE(notifier_->Init());
  Listen(*notifier_);
  for (const std::string userData : {"ip-8.8.8.8", ""}) {
    SCOPED_TRACE("user data \"" + userData + "\"");
    UNNotificationRequest* request = Post("t", "b", "Ping, Tcping, Trace", userData);
    ASSERT_NE(request, nil);
    EXPECT_EQ(Answer(request, @"ACTION_0"), userData + "|button:Ping");
    EXPECT_EQ(Answer(request, @"ACTION_1"), userData + "|button:Tcping");
    EXPECT_EQ(Answer(request, @"ACTION_2"), userData + "|button:Trace");
    EXPECT_EQ(Answer(request, UNNotificationDefaultActionIdentifier), userData + "|button:default");
    EXPECT_EQ(Answer(request, UNNotificationDismissActionIdentifier), userData);
    EXPECT_EQ(Answer(request, @"ACTION_3"), userData);
  }
}

// A request of an earlier run, as the center hands it back.
UNNotificationRequest* EarlierRequest() {
  UNMutableNotificationContent* content = [[[UNMutableNotificationContent alloc] init] autorelease];
  [content setUserInfo:[NSDictionary dictionaryWithObjectsAndKeys:@"ip-8.8.8.8", @"userData",
                                                                  [NSArray arrayWithObject:@"Ping"], @"buttons", nil]];
  return [UNNotificationRequest requestWithIdentifier:@"earlier" content:content trigger:nil];
}

TEST_F(DarwinNotifierTest, TheAnswerThatLaunchedTheAppWaitsForTheHandler) {
  [PelkoraUNStandin queueLaunchResponseTo:EarlierRequest() withAction:@"ACTION_0"];
  // applicationWillFinishLaunching: on the main thread, before the notifier exists.
  InstallNotificationDelegate();
  ASSERT_TRUE([PelkoraUNStandin drain]);
  EXPECT_EQ([PelkoraUNStandin responseCompletions], 1u);  // completed, and held
  [PelkoraUNStandin applicationDidFinishLaunching];
  ASSERT_FALSE(notifier_->Init());
  EXPECT_THAT(Reports(), IsEmpty());
  Listen(*notifier_);
  const std::vector<Report> got = Reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "ip-8.8.8.8|button:Ping");
  EXPECT_FALSE(got[0].onCenterThread);  // handed over by the thread that set the handler
}

TEST_F(DarwinNotifierTest, TheLaunchAnswerIsLostWhenTheDelegateComesAfterLaunching) {
  [PelkoraUNStandin queueLaunchResponseTo:EarlierRequest() withAction:@"ACTION_0"];
  [PelkoraUNStandin applicationDidFinishLaunching];
  InstallNotificationDelegate();
  ASSERT_FALSE(notifier_->Init());
  Listen(*notifier_);
  ASSERT_TRUE([PelkoraUNStandin drain]);
  EXPECT_THAT(Reports(), IsEmpty());
  EXPECT_EQ([PelkoraUNStandin responseCompletions], 0u);
}

TEST_F(DarwinNotifierTest, InitAndShowFromAThreadWithoutAPoolLeakNothing) {
  // The application calls in from threads of its own, which have no pool;
  // GNUstep logs every object autoreleased there (and leaks it).
  std::thread bare([this] {
    EXPECT_FALSE(notifier_->Init());
    EXPECT_FALSE(notifier_->Show("t", "b", "Ping", "ip-8.8.8.8"));
  });
  bare.join();
  ASSERT_TRUE([PelkoraUNStandin waitForPostedRequests:1 seconds:kPatience]);
  for (const std::string& line : LogLines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("without pool")));
}

TEST_F(DarwinNotifierTest, TheFrameworkCompletionFollowsTheHandler) {
  ASSERT_FALSE(notifier_->Init());
  Listen(*notifier_);
  UNNotificationRequest* request = Post("t", "b", "Ping", "ip-8.8.8.8");
  ASSERT_NE(request, nil);
  const NSUInteger before = [PelkoraUNStandin responseCompletions];
  ASSERT_TRUE([PelkoraUNStandin respondTo:request withAction:@"ACTION_0"]);
  const std::vector<Report> got = Reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].completionsBefore, before);
  EXPECT_EQ([PelkoraUNStandin responseCompletions], before + 1);
}

TEST_F(DarwinNotifierTest, AnswersWithoutAHandlerAreDroppedButCompleted) {
  UNNotificationRequest* request = Post("t", "b", "Ping", "ip-8.8.8.8");
  ASSERT_NE(request, nil);
  ASSERT_FALSE(notifier_->Init());  // installs the delegate; no handler yet
  EXPECT_TRUE([PelkoraUNStandin respondTo:request withAction:@"ACTION_0"]);
  Listen(*notifier_);
  notifier_->SetOnClick(nullptr);
  EXPECT_TRUE([PelkoraUNStandin respondTo:request withAction:@"ACTION_0"]);
  EXPECT_THAT(Reports(), IsEmpty());
  EXPECT_EQ([PelkoraUNStandin responseCompletions], 2u);
}

TEST_F(DarwinNotifierTest, AnOlderNotificationAnswersWithItsOwnData) {
  ASSERT_FALSE(notifier_->Init());
  Listen(*notifier_);
  UNNotificationRequest* older = Post("a", "b", "Ping, Tcping", "ip-1.1.1.1");
  UNNotificationRequest* newer = Post("c", "d", "X, Y, Z", "ipv6-::1");
  ASSERT_NE(older, nil);
  ASSERT_NE(newer, nil);
  EXPECT_EQ(Answer(older, @"ACTION_1"), "ip-1.1.1.1|button:Tcping");
  EXPECT_EQ(Answer(newer, @"ACTION_1"), "ipv6-::1|button:Y");
}

TEST_F(DarwinNotifierTest, MissingUserInfoEntriesReadAsEmpty) {
  ASSERT_FALSE(notifier_->Init());
  Listen(*notifier_);
  UNMutableNotificationContent* content = [[[UNMutableNotificationContent alloc] init] autorelease];
  [content setUserInfo:[NSDictionary dictionary]];
  UNNotificationRequest* bare = [UNNotificationRequest requestWithIdentifier:@"bare" content:content trigger:nil];
  EXPECT_EQ(Answer(bare, @"ACTION_0"), "");
  EXPECT_EQ(Answer(bare, UNNotificationDefaultActionIdentifier), "|button:default");
}

TEST_F(DarwinNotifierTest, NullTextsPostAsEmpty) {
  ShowNotificationNative(nullptr, "body", "Ping", "ip-8.8.8.8");
  ShowNotificationNative(nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE([PelkoraUNStandin waitForPostedRequests:2 seconds:kPatience]);
  NSArray* posted = [PelkoraUNStandin postedRequests];
  UNNotificationContent* first = [[posted objectAtIndex:0] content];
  EXPECT_EQ(S([first title]), "");
  EXPECT_EQ(S([first body]), "body");
  EXPECT_EQ(Strings([[first userInfo] objectForKey:@"buttons"]), std::vector<std::string>{"Ping"});
  EXPECT_EQ(S([[first userInfo] objectForKey:@"userData"]), "ip-8.8.8.8");
  UNNotificationContent* second = [[posted objectAtIndex:1] content];
  EXPECT_EQ(S([second title]), "");
  EXPECT_EQ(S([second body]), "");
  EXPECT_EQ([[[second userInfo] objectForKey:@"buttons"] count], 0u);
  EXPECT_EQ(S([[second userInfo] objectForKey:@"userData"]), "");
}

TEST_F(DarwinNotifierTest, TextsAreCutAtANulAndRepaired) {
  using namespace std::string_literals;
  UNNotificationRequest* request = Post("cut\0here"s, "body\0rest"s, "Ping\0,Trace"s, "ip-1.1.1.1\0x"s);
  ASSERT_NE(request, nil);
  UNNotificationContent* content = [request content];
  EXPECT_EQ(S([content title]), "cut");
  EXPECT_EQ(S([content body]), "body");
  EXPECT_EQ(Strings([[content userInfo] objectForKey:@"buttons"]), std::vector<std::string>{"Ping"});
  EXPECT_EQ(S([[content userInfo] objectForKey:@"userData"]), "ip-1.1.1.1");

  request = Post("bad \xFF byte", "", "", "");
  ASSERT_NE(request, nil);
  EXPECT_EQ(S([[request content] title]), "bad \uFFFD byte");
}

TEST_F(DarwinNotifierTest, RefusedPermissionIsLoggedOnce) {
  NSError* error = [NSError errorWithDomain:@"UNErrorDomain" code:1 userInfo:nil];
  const struct {
    NSError* error;
    std::string shown;
  } cases[] = {{error, S([error description])}, {nil, "(null)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    [PelkoraUNStandin reset];  // never asked before
    [PelkoraUNStandin setAuthorizationGranted:NO error:c.error];
    {
      std::lock_guard<std::mutex> lock(logMu);
      logLines.clear();
    }
    EXPECT_FALSE(notifier_->Init());
    ASSERT_TRUE([PelkoraUNStandin waitForDecision:kPatience]);
    ASSERT_TRUE([PelkoraUNStandin drain]);
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("❌ 通知权限被拒绝: " + c.shown));
  }
  // Posts still go to the center, which refuses them: each refusal is
  // logged, nothing is shown, and Show does not wait for the answer.
  {
    std::lock_guard<std::mutex> lock(logMu);
    logLines.clear();
  }
  UNNotificationRequest* refused = Post("t", "b", "Ping", "u");
  ASSERT_NE(refused, nil);
  ASSERT_TRUE([PelkoraUNStandin drain]);
  EXPECT_THAT(LogLines(), ElementsAre(HasSubstr("❌ 通知发送失败: ")));
  EXPECT_THAT(LogLines(), ElementsAre(HasSubstr("Notifications are not allowed")));
  EXPECT_EQ(ShownTitles(refused), std::vector<std::string>{});

  // Allowed later (in System Settings, and asked again): posts show again.
  [PelkoraUNStandin setDecision:YES];
  EXPECT_FALSE(notifier_->Init());
  UNNotificationRequest* allowed = Post("t", "b", "Ping", "u");
  ASSERT_NE(allowed, nil);
  EXPECT_EQ(ShownTitles(allowed), std::vector<std::string>{"Ping"});
}

// The first launch: the permission question shows when Init asks, and the
// user answers later. What is posted meanwhile waits for the answer, is
// shown once allowed, and its outcome is told when the center has it. A
// refusal is told to the application (at once to a handler set later too),
// and each waiting post's outcome says it was not allowed.
TEST_F(DarwinNotifierTest, PostsOfTheFirstLaunchWaitForThePermissionAnswer) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow ? "allowed" : "refused");
    [PelkoraUNStandin reset];
    [PelkoraUNStandin setAuthorizationGranted:allow error:nil];
    [PelkoraUNStandin setAnswerDelay:0.5];
    auto refusals = std::make_shared<std::atomic<int>>(0);
    notifier_->OnRefused([refusals] { ++*refusals; });
    struct Outcome {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<pelkora::Error> err;  // guarded by mu
    };
    auto outcome = std::make_shared<Outcome>();
    ASSERT_FALSE(notifier_->Init());
    notifier_->ShowThen("剪贴板访问", "body", "Ping", "", [outcome](pelkora::Error err) {
      std::lock_guard<std::mutex> lock(outcome->mu);
      outcome->err = std::move(err);
      outcome->cv.notify_all();
    });
    EXPECT_EQ([PelkoraUNStandin permissionQuestions], 1u);
    ASSERT_TRUE([PelkoraUNStandin waitForPostedRequests:1 seconds:kPatience]);
    {
      std::unique_lock<std::mutex> lock(outcome->mu);
      ASSERT_TRUE(outcome->cv.wait_for(lock, std::chrono::seconds(10), [&] { return outcome->err.has_value(); }));
      EXPECT_EQ(static_cast<bool>(*outcome->err), !allow);
    }
    UNNotificationRequest* request = [[PelkoraUNStandin postedRequests] objectAtIndex:0];
    // Shown, with its button, only when allowed.
    EXPECT_EQ(ShownTitles(request), allow ? std::vector<std::string>{"Ping"} : std::vector<std::string>{});
    ASSERT_TRUE([PelkoraUNStandin drain]);
    EXPECT_EQ(refusals->load(), allow ? 0 : 1);
    auto later = std::make_shared<std::atomic<int>>(0);
    notifier_->OnRefused([later] { ++*later; });
    EXPECT_EQ(later->load(), allow ? 0 : 1);
    notifier_->OnRefused(nullptr);
  }
}

TEST_F(DarwinNotifierTest, AFailedPostIsLoggedAndShowSucceeds) {
  ASSERT_FALSE(notifier_->Init());
  Listen(*notifier_);
  NSError* error = [NSError errorWithDomain:@"UNErrorDomain" code:1401 userInfo:nil];
  [PelkoraUNStandin setPostError:error];
  ASSERT_NE(Post("t", "b", "Ping", "u"), nil);
  ASSERT_TRUE([PelkoraUNStandin drain]);
  EXPECT_THAT(LogLines(), ElementsAre(HasSubstr("❌ 通知发送失败: " + S([error description]))));
  EXPECT_THAT(Reports(), IsEmpty());
}

// In the foreground: a banner with sound that is also listed in
// Notification Center, as any other notification.
TEST_F(DarwinNotifierTest, PresentsABannerWithSoundAndListsItInTheForeground) {
  ASSERT_FALSE(notifier_->Init());
  UNNotificationRequest* request = Post("t", "b", "", "");
  ASSERT_NE(request, nil);
  EXPECT_EQ([PelkoraUNStandin presentationOptionsFor:request],
            static_cast<NSUInteger>(UNNotificationPresentationOptionSound | UNNotificationPresentationOptionList |
                                    UNNotificationPresentationOptionBanner));
  EXPECT_EQ([PelkoraUNStandin presentationOptionsFor:request], 0x1Au);
}

TEST_F(DarwinNotifierTest, WithoutABundleIdentifierNothingTouchesTheCenter) {
  [PelkoraUNStandin setBundleIdentifier:nil];
  const pelkora::Error init = notifier_->Init();
  ASSERT_TRUE(init);
  EXPECT_THAT(init.message(), HasSubstr("bundle identifier"));
  EXPECT_TRUE(notifier_->Show("t", "b", "Ping", "u"));
  ShowNotificationNative("t", "b", "Ping", "u");
  InitNotificationNative();
  ASSERT_TRUE([PelkoraUNStandin drain]);
  EXPECT_EQ([PelkoraUNStandin centerRequestsWithoutBundle], 0u);
  EXPECT_EQ([[PelkoraUNStandin authorizationRequests] count], 0u);
  EXPECT_EQ([[PelkoraUNStandin categoryRegistrations] count], 0u);
  EXPECT_EQ([[PelkoraUNStandin postedRequests] count], 0u);
}

TEST_F(DarwinNotifierTest, PostingWaitsUntilTheCategoryIsRegistered) {
  const std::uint64_t rearmedBefore = PelkoraDispatchStandinAfterCalls();
  [PelkoraUNStandin setHoldsCategoryRegistration:YES];
  EXPECT_FALSE(notifier_->Show("t", "b", "Ping", "u"));  // returns without waiting
  // The center has been asked, more than once, and did not show the category yet.
  ASSERT_TRUE([PelkoraUNStandin waitForCategoryLookups:3 seconds:kPatience]);
  EXPECT_EQ([[PelkoraUNStandin postedRequests] count], 0u);
  // Each next look was scheduled for later, not waited for on the center's queue.
  EXPECT_GE(PelkoraDispatchStandinAfterCalls() - rearmedBefore, 2u);

  [PelkoraUNStandin setHoldsCategoryRegistration:NO];
  ASSERT_TRUE([PelkoraUNStandin waitForPostedRequests:1 seconds:kPatience]);
  NSString* categoryId = [[[[PelkoraUNStandin postedRequests] objectAtIndex:0] content] categoryIdentifier];
  EXPECT_TRUE([[[PelkoraUNStandin categoriesAtPost] objectAtIndex:0] containsObject:categoryId]);
}

TEST_F(DarwinNotifierTest, ACategoryPushedOutOfTheWindowNoLongerHoldsItsPostBack) {
  [PelkoraUNStandin setHoldsCategoryRegistration:YES];
  EXPECT_FALSE(notifier_->Show("first", "b", "Ping", "u"));
  for (std::size_t i = 0; i < kKeptCategories; ++i) {
    EXPECT_FALSE(notifier_->Show("later", "b", "Trace " + std::to_string(i), "u"));
  }
  // The first category will never show: its post goes ahead at once. The
  // later ones keep looking.
  ASSERT_TRUE([PelkoraUNStandin waitForPostedRequests:1 seconds:kPatience]);
  ASSERT_TRUE([PelkoraUNStandin waitForCategoryLookups:[PelkoraUNStandin categoryLookups] + 2 * kKeptCategories
                                               seconds:kPatience]);
  NSArray* posted = [PelkoraUNStandin postedRequests];
  ASSERT_EQ([posted count], 1u);
  EXPECT_EQ(S([[[posted objectAtIndex:0] content] title]), "first");

  [PelkoraUNStandin setHoldsCategoryRegistration:NO];
  ASSERT_TRUE([PelkoraUNStandin waitForPostedRequests:kKeptCategories + 1 seconds:kPatience]);
  UNNotificationRequest* second = [[PelkoraUNStandin postedRequests] objectAtIndex:1];
  EXPECT_EQ(S([[second content] title]), "later");
  EXPECT_TRUE(
      [[[PelkoraUNStandin categoriesAtPost] objectAtIndex:1] containsObject:[[second content] categoryIdentifier]]);
}

TEST_F(DarwinNotifierTest, ACategoryThatNeverShowsDelaysThePostOnlyBriefly) {
  [PelkoraUNStandin setHoldsCategoryRegistration:YES];
  EXPECT_FALSE(notifier_->Show("t", "b", "Ping", "u"));
  EXPECT_TRUE([PelkoraUNStandin waitForPostedRequests:1 seconds:kPatience]);
  [PelkoraUNStandin setHoldsCategoryRegistration:NO];
}

}  // namespace
}  // namespace notifier
