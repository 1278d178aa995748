// SPDX-License-Identifier: Apache-2.0
// Stand-ins for the UserNotifications classes, and the controls that let tests
// play the platform's side. The center behaves as our code must expect of the
// real one: completion handlers and delegate calls arrive on a thread of the
// center's own, category sets take effect later on another thread, the
// delegate is not retained, a new program's permission is undecided and the
// user answers the question some time after it was asked, requests are
// refused unless the user allowed notifications, and what the system keeps across launches (the registered
// categories and the user's permission answer) can outlive the process.
#import <UserNotifications/PelkoraUNStandin.h>
#import <UserNotifications/UserNotifications.h>

#include <Block.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

NSString* const UNNotificationDefaultActionIdentifier = @"com.apple.UNNotificationDefaultActionIdentifier";
NSString* const UNNotificationDismissActionIdentifier = @"com.apple.UNNotificationDismissActionIdentifier";

namespace {

// A retained reference, for objects captured by blocks: the blocks runtime
// that goes with GCC's Objective-C runtime does not retain captured objects,
// but it does copy captured C++ values.
template <typename T>
class Strong {
 public:
  explicit Strong(T object = nil) : object_([object retain]) {}
  Strong(const Strong& other) : object_([other.object_ retain]) {}
  Strong& operator=(const Strong& other) {
    T old = object_;
    object_ = [other.object_ retain];
    [old release];
    return *this;
  }
  ~Strong() { [object_ release]; }
  T get() const { return object_; }

 private:
  T object_;
};

// A serial queue on a thread of its own, standing in for the platform's
// dispatch queues. It lives as long as the process, and so does its thread.
class SerialQueue {
 public:
  SerialQueue() : thread_([this] { Run(); }) { thread_.detach(); }

  // Runs `work` later on the queue's thread; the block is copied.
  void Async(void (^work)(void)) {
    std::lock_guard<std::mutex> lock(mu_);
    work_.push_back(Block_copy(work));
    cv_.notify_all();
  }

  // While held, queued work waits.
  void SetHeld(bool held) {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = held;
    cv_.notify_all();
  }

  // Waits until nothing runnable is queued or running.
  bool WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return !busy_ && (held_ || work_.empty()); });
  }

  bool IsCurrent() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::this_thread::get_id() == id_;
  }

 private:
  void Run() {
    GSRegisterCurrentThread();
    {
      std::lock_guard<std::mutex> lock(mu_);
      id_ = std::this_thread::get_id();
    }
    for (;;) {
      void (^work)(void) = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return !held_ && !work_.empty(); });
        work = work_.front();
        work_.pop_front();
        busy_ = true;
      }
      @autoreleasepool {
        work();
      }
      Block_release(work);
      std::lock_guard<std::mutex> lock(mu_);
      busy_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<void (^)(void)> work_;  // guarded by mu_
  bool held_ = false;                // guarded by mu_
  bool busy_ = false;                // guarded by mu_
  std::thread::id id_;               // guarded by mu_
  std::thread thread_;
};

SerialQueue& CenterQueue() {
  static SerialQueue* queue = new SerialQueue();
  return *queue;
}

SerialQueue& RegistrationQueue() {
  static SerialQueue* queue = new SerialQueue();
  return *queue;
}

// Where the user takes the time to answer the permission question.
SerialQueue& QuestionQueue() {
  static SerialQueue* queue = new SerialQueue();
  return *queue;
}

constexpr NSTimeInterval kDefaultAnswerDelay = 0.2;

constexpr std::chrono::seconds kPatience{10};

// Everything the center records, and the platform's answers. Guarded by Mu().
struct State {
  NSString* bundleIdentifier = @"com.marlowfen.pelkora";
  NSUInteger centerRequestsWithoutBundle = 0;
  id<UNUserNotificationCenterDelegate> delegate = nil;  // not retained
  BOOL authorizationGranted = YES;                      // the user's answer to the permission question
  NSError* authorizationError = nil;
  NSTimeInterval answerDelay = kDefaultAnswerDelay;  // how long the question shows
  NSUInteger questions = 0;                          // permission questions shown
  BOOL decided = NO;                                 // the user has answered; lasts across launches
  BOOL authorized = NO;                              // what the user decided; lasts across launches
  NSString* statePath = nil;                         // where the lasting state is kept; nil: nowhere
  NSMutableArray* authorizationRequests = [[NSMutableArray alloc] init];
  NSMutableArray* categoryRegistrations = [[NSMutableArray alloc] init];
  NSSet* registeredCategories = [[NSSet alloc] init];
  NSUInteger categoryLookups = 0;
  NSError* postError = nil;
  NSMutableArray* postedRequests = [[NSMutableArray alloc] init];
  NSMutableSet* refusedRequests = [[NSMutableSet alloc] init];  // identifiers
  NSMutableArray* categoriesAtPost = [[NSMutableArray alloc] init];
  NSUInteger responseCompletions = 0;
  UNNotificationResponse* launchResponse = nil;  // retained
  BOOL launchFinished = NO;
};

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

std::condition_variable& Changed() {
  static std::condition_variable cv;
  return cv;
}

State& S() {
  static State* state = new State();
  return *state;
}

void Replace(NSError** slot, NSError* value) {
  [value retain];
  [*slot release];
  *slot = value;
}

NSSet* IdentifiersOf(NSSet* categories) {
  NSMutableSet* ids = [NSMutableSet set];
  for (UNNotificationCategory* c in categories) [ids addObject:[c identifier]];
  return ids;
}

NSError* NotAllowed() {
  return
      [NSError errorWithDomain:@"UNErrorDomain"
                          code:1  // UNErrorCodeNotificationsNotAllowed
                      userInfo:[NSDictionary dictionaryWithObject:@"Notifications are not allowed for this application"
                                                           forKey:NSLocalizedDescriptionKey]];
}

// The lasting state as a property list: the permission answer and, for each
// registered category, its identifier and its actions' identifiers and titles.
void SaveLocked() {
  State& s = S();
  if (s.statePath == nil) return;
  NSMutableArray* categories = [NSMutableArray array];
  for (UNNotificationCategory* c in s.registeredCategories) {
    NSMutableArray* actions = [NSMutableArray array];
    for (UNNotificationAction* a in [c actions]) {
      [actions addObject:[NSArray arrayWithObjects:[a identifier], [a title],
                                                   [NSNumber numberWithUnsignedInteger:[a options]], nil]];
    }
    [categories
        addObject:[NSDictionary dictionaryWithObjectsAndKeys:[c identifier], @"identifier", actions, @"actions", nil]];
  }
  NSMutableDictionary* state = [NSMutableDictionary dictionaryWithObject:categories forKey:@"categories"];
  if (s.decided) [state setObject:(s.authorized ? @"YES" : @"NO") forKey:@"authorized"];
  if (![state writeToFile:s.statePath atomically:YES]) NSLog(@"stand-in: cannot keep the center's state");
}

void LoadLocked() {
  State& s = S();
  NSDictionary* state = [NSDictionary dictionaryWithContentsOfFile:s.statePath];
  if (state == nil) return;
  NSMutableSet* registered = [NSMutableSet set];
  for (NSDictionary* c in [state objectForKey:@"categories"]) {
    NSMutableArray* actions = [NSMutableArray array];
    for (NSArray* a in [c objectForKey:@"actions"]) {
      [actions addObject:[UNNotificationAction actionWithIdentifier:[a objectAtIndex:0]
                                                              title:[a objectAtIndex:1]
                                                            options:[[a objectAtIndex:2] unsignedIntegerValue]]];
    }
    [registered addObject:[UNNotificationCategory categoryWithIdentifier:[c objectForKey:@"identifier"]
                                                                 actions:actions
                                                       intentIdentifiers:[NSArray array]
                                                                 options:UNNotificationCategoryOptionNone]];
  }
  [s.registeredCategories release];
  s.registeredCategories = [registered copy];
  NSString* authorized = [state objectForKey:@"authorized"];
  s.decided = authorized != nil;
  s.authorized = [authorized isEqual:@"YES"];
}

UNUserNotificationCenter* TheCenter() {
  static UNUserNotificationCenter* center = [[UNUserNotificationCenter alloc] init];
  return center;
}

}  // namespace

// The bundle identifier is the platform's answer: a test decides it.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wobjc-protocol-method-implementation"
@implementation NSBundle (PelkoraUNStandin)
- (NSString*)bundleIdentifier {
  if (self != [NSBundle mainBundle]) {
    return [[self infoDictionary] objectForKey:@"CFBundleIdentifier"];
  }
  std::lock_guard<std::mutex> lock(Mu());
  return [[S().bundleIdentifier retain] autorelease];
}
@end
#pragma clang diagnostic pop

@implementation UNNotificationSound
+ (instancetype)defaultSound {
  static UNNotificationSound* sound = [[UNNotificationSound alloc] init];
  return sound;
}
@end

@implementation UNNotificationContent
@synthesize title = title_;
@synthesize body = body_;
@synthesize sound = sound_;
@synthesize categoryIdentifier = categoryIdentifier_;
@synthesize userInfo = userInfo_;

- (instancetype)init {
  if ((self = [super init])) {
    title_ = @"";
    body_ = @"";
    categoryIdentifier_ = @"";
    userInfo_ = [[NSDictionary alloc] init];
  }
  return self;
}

- (void)dealloc {
  [title_ release];
  [body_ release];
  [sound_ release];
  [categoryIdentifier_ release];
  [userInfo_ release];
  [super dealloc];
}

- (id)copyFields:(UNNotificationContent*)copy {
  [copy->title_ release];
  copy->title_ = [title_ copy];
  [copy->body_ release];
  copy->body_ = [body_ copy];
  copy->sound_ = [sound_ retain];
  [copy->categoryIdentifier_ release];
  copy->categoryIdentifier_ = [categoryIdentifier_ copy];
  [copy->userInfo_ release];
  copy->userInfo_ = [userInfo_ copy];
  return copy;
}

- (id)copyWithZone:(NSZone*)zone {
  return [self copyFields:[[UNNotificationContent allocWithZone:zone] init]];
}

- (id)mutableCopyWithZone:(NSZone*)zone {
  return [self copyFields:[[UNMutableNotificationContent allocWithZone:zone] init]];
}
@end

@implementation UNMutableNotificationContent
@dynamic title, body, sound, categoryIdentifier, userInfo;

- (void)setTitle:(NSString*)title {
  NSString* old = title_;
  title_ = [title copy];
  [old release];
}
- (void)setBody:(NSString*)body {
  NSString* old = body_;
  body_ = [body copy];
  [old release];
}
- (void)setSound:(UNNotificationSound*)sound {
  UNNotificationSound* old = sound_;
  sound_ = [sound retain];
  [old release];
}
- (void)setCategoryIdentifier:(NSString*)categoryIdentifier {
  NSString* old = categoryIdentifier_;
  categoryIdentifier_ = [categoryIdentifier copy];
  [old release];
}
- (void)setUserInfo:(NSDictionary*)userInfo {
  NSDictionary* old = userInfo_;
  userInfo_ = [userInfo copy];
  [old release];
}
@end

@implementation UNNotificationAction
@synthesize identifier = identifier_;
@synthesize title = title_;
@synthesize options = options_;

+ (instancetype)actionWithIdentifier:(NSString*)identifier
                               title:(NSString*)title
                             options:(UNNotificationActionOptions)options {
  UNNotificationAction* action = [[[self alloc] init] autorelease];
  action->identifier_ = [identifier copy];
  action->title_ = [title copy];
  action->options_ = options;
  return action;
}

- (void)dealloc {
  [identifier_ release];
  [title_ release];
  [super dealloc];
}
@end

@implementation UNNotificationCategory
@synthesize identifier = identifier_;
@synthesize actions = actions_;
@synthesize intentIdentifiers = intentIdentifiers_;
@synthesize options = options_;

+ (instancetype)categoryWithIdentifier:(NSString*)identifier
                               actions:(NSArray*)actions
                     intentIdentifiers:(NSArray*)intentIdentifiers
                               options:(UNNotificationCategoryOptions)options {
  UNNotificationCategory* category = [[[self alloc] init] autorelease];
  category->identifier_ = [identifier copy];
  category->actions_ = [actions copy];
  category->intentIdentifiers_ = [intentIdentifiers copy];
  category->options_ = options;
  return category;
}

- (void)dealloc {
  [identifier_ release];
  [actions_ release];
  [intentIdentifiers_ release];
  [super dealloc];
}
@end

@implementation UNNotificationTrigger
@synthesize repeats = repeats_;
@end

@implementation UNTimeIntervalNotificationTrigger
@synthesize timeInterval = timeInterval_;

+ (instancetype)triggerWithTimeInterval:(NSTimeInterval)timeInterval repeats:(BOOL)repeats {
  UNTimeIntervalNotificationTrigger* trigger = [[[self alloc] init] autorelease];
  trigger->timeInterval_ = timeInterval;
  trigger->repeats_ = repeats;
  return trigger;
}
@end

@implementation UNNotificationRequest
@synthesize identifier = identifier_;
@synthesize content = content_;
@synthesize trigger = trigger_;

+ (instancetype)requestWithIdentifier:(NSString*)identifier
                              content:(UNNotificationContent*)content
                              trigger:(UNNotificationTrigger*)trigger {
  UNNotificationRequest* request = [[[self alloc] init] autorelease];
  request->identifier_ = [identifier copy];
  request->content_ = [content copy];
  request->trigger_ = [trigger retain];
  return request;
}

- (void)dealloc {
  [identifier_ release];
  [content_ release];
  [trigger_ release];
  [super dealloc];
}
@end

@interface UNNotification (PelkoraUNStandin)
- (instancetype)initWithRequest:(UNNotificationRequest*)request;
@end

@implementation UNNotification
@synthesize request = request_;
@synthesize date = date_;

- (instancetype)initWithRequest:(UNNotificationRequest*)request {
  if ((self = [super init])) {
    request_ = [request retain];
    date_ = [[NSDate alloc] init];
  }
  return self;
}

- (void)dealloc {
  [request_ release];
  [date_ release];
  [super dealloc];
}
@end

@interface UNNotificationResponse (PelkoraUNStandin)
- (instancetype)initWithNotification:(UNNotification*)notification action:(NSString*)action;
@end

@implementation UNNotificationResponse
@synthesize notification = notification_;
@synthesize actionIdentifier = actionIdentifier_;

- (instancetype)initWithNotification:(UNNotification*)notification action:(NSString*)action {
  if ((self = [super init])) {
    notification_ = [notification retain];
    actionIdentifier_ = [action copy];
  }
  return self;
}

- (void)dealloc {
  [notification_ release];
  [actionIdentifier_ release];
  [super dealloc];
}
@end

@implementation UNUserNotificationCenter

+ (UNUserNotificationCenter*)currentNotificationCenter {
  {
    std::lock_guard<std::mutex> lock(Mu());
    if ([S().bundleIdentifier length] == 0) ++S().centerRequestsWithoutBundle;
  }
  return TheCenter();
}

- (id<UNUserNotificationCenterDelegate>)delegate {
  std::lock_guard<std::mutex> lock(Mu());
  return S().delegate;
}

- (void)setDelegate:(id<UNUserNotificationCenterDelegate>)delegate {
  Strong<UNNotificationResponse*> launch;
  {
    std::lock_guard<std::mutex> lock(Mu());
    S().delegate = delegate;
    if (delegate == nil || S().launchFinished || S().launchResponse == nil) return;
    launch = Strong<UNNotificationResponse*>(S().launchResponse);
    [S().launchResponse release];
    S().launchResponse = nil;
  }
  SEL method = @selector(userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:);
  if (![delegate respondsToSelector:method]) return;
  UNUserNotificationCenter* center = self;
  CenterQueue().Async(^{
    [delegate userNotificationCenter:center
        didReceiveNotificationResponse:launch.get()
                 withCompletionHandler:^{
                   std::lock_guard<std::mutex> lock(Mu());
                   ++S().responseCompletions;
                   Changed().notify_all();
                 }];
  });
}

- (void)requestAuthorizationWithOptions:(UNAuthorizationOptions)options
                      completionHandler:(void (^)(BOOL, NSError*))completionHandler {
  // Apple: the user is asked only while the program's permission is
  // undecided, and the completion handler runs once the user has answered;
  // a later request answers with the decision, asking nothing.
  BOOL decided;
  BOOL granted;
  Strong<NSError*> error;
  NSTimeInterval delay;
  {
    std::lock_guard<std::mutex> lock(Mu());
    [S().authorizationRequests addObject:[NSNumber numberWithUnsignedInteger:options]];
    decided = S().decided;
    granted = decided ? S().authorized : S().authorizationGranted;
    error = Strong<NSError*>(decided ? nil : S().authorizationError);
    delay = S().answerDelay;
    if (!decided) ++S().questions;
  }
  void (^handler)(BOOL, NSError*) = Block_copy(completionHandler);
  // A C++ value, which every blocks runtime copies into the blocks below.
  // The decision and its handler are one step of the center's queue, so
  // that whoever sees the decision and then waits for the queue to drain
  // has seen the handler run too.
  const std::function<void()> answer = [handler, granted, error] {
    CenterQueue().Async(^{
      {
        std::lock_guard<std::mutex> lock(Mu());
        S().decided = YES;
        S().authorized = granted;
        SaveLocked();
        Changed().notify_all();
      }
      handler(granted, error.get());
      Block_release(handler);
    });
  };
  if (decided) {
    answer();
    return;
  }
  QuestionQueue().Async(^{
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    answer();
  });
}

- (void)setNotificationCategories:(NSSet*)categories {
  Strong<NSSet*> set([[categories copy] autorelease]);
  {
    std::lock_guard<std::mutex> lock(Mu());
    [S().categoryRegistrations addObject:set.get()];
  }
  RegistrationQueue().Async(^{
    std::lock_guard<std::mutex> lock(Mu());
    NSSet* old = S().registeredCategories;
    S().registeredCategories = [set.get() retain];
    [old release];
    SaveLocked();
    Changed().notify_all();
  });
}

- (void)getNotificationCategoriesWithCompletionHandler:(void (^)(NSSet*))completionHandler {
  CenterQueue().Async(^{
    NSSet* categories;
    {
      std::lock_guard<std::mutex> lock(Mu());
      categories = [[S().registeredCategories retain] autorelease];
      ++S().categoryLookups;
      Changed().notify_all();
    }
    completionHandler(categories);
  });
}

- (void)addNotificationRequest:(UNNotificationRequest*)request
         withCompletionHandler:(void (^)(NSError*))completionHandler {
  Strong<NSError*> error;
  {
    std::lock_guard<std::mutex> lock(Mu());
    [S().postedRequests addObject:request];
    [S().categoriesAtPost addObject:IdentifiersOf(S().registeredCategories)];
    error = Strong<NSError*>(S().authorized ? S().postError : NotAllowed());
    if (!S().authorized) [S().refusedRequests addObject:[request identifier]];
    Changed().notify_all();
  }
  if (completionHandler == nil) return;
  CenterQueue().Async(^{
    completionHandler(error.get());
  });
}

@end

@implementation PelkoraUNStandin

+ (void)reset {
  RegistrationQueue().SetHeld(false);
  RegistrationQueue().WaitIdle(kPatience);
  QuestionQueue().WaitIdle(kPatience);
  CenterQueue().WaitIdle(kPatience);
  std::lock_guard<std::mutex> lock(Mu());
  State& s = S();
  [s.bundleIdentifier release];
  s.bundleIdentifier = @"com.marlowfen.pelkora";
  s.centerRequestsWithoutBundle = 0;
  s.delegate = nil;
  s.authorizationGranted = YES;
  Replace(&s.authorizationError, nil);
  s.answerDelay = kDefaultAnswerDelay;
  s.questions = 0;
  s.decided = NO;
  s.authorized = NO;
  [s.statePath release];
  s.statePath = nil;
  [s.authorizationRequests removeAllObjects];
  [s.categoryRegistrations removeAllObjects];
  [s.registeredCategories release];
  s.registeredCategories = [[NSSet alloc] init];
  s.categoryLookups = 0;
  Replace(&s.postError, nil);
  [s.postedRequests removeAllObjects];
  [s.refusedRequests removeAllObjects];
  [s.categoriesAtPost removeAllObjects];
  s.responseCompletions = 0;
  [s.launchResponse release];
  s.launchResponse = nil;
  s.launchFinished = NO;
}

+ (void)keepLastingStateIn:(NSString*)path {
  std::lock_guard<std::mutex> lock(Mu());
  [S().statePath release];
  S().statePath = [path copy];
  LoadLocked();
}

+ (NSDictionary*)categoriesKeptIn:(NSString*)path {
  NSMutableDictionary* out = [NSMutableDictionary dictionary];
  NSDictionary* state = [NSDictionary dictionaryWithContentsOfFile:path];
  for (NSDictionary* c in [state objectForKey:@"categories"]) {
    NSMutableArray* titles = [NSMutableArray array];
    for (NSArray* a in [c objectForKey:@"actions"]) [titles addObject:[a objectAtIndex:1]];
    [out setObject:titles forKey:[c objectForKey:@"identifier"]];
  }
  return out;
}

+ (void)queueLaunchResponseTo:(UNNotificationRequest*)request withAction:(NSString*)actionIdentifier {
  UNNotification* notification = [[[UNNotification alloc] initWithRequest:request] autorelease];
  UNNotificationResponse* response = [[UNNotificationResponse alloc] initWithNotification:notification
                                                                                   action:actionIdentifier];
  std::lock_guard<std::mutex> lock(Mu());
  [S().launchResponse release];
  S().launchResponse = response;
}

+ (void)applicationDidFinishLaunching {
  std::lock_guard<std::mutex> lock(Mu());
  S().launchFinished = YES;
  [S().launchResponse release];
  S().launchResponse = nil;
}

+ (void)setBundleIdentifier:(NSString*)identifier {
  std::lock_guard<std::mutex> lock(Mu());
  NSString* old = S().bundleIdentifier;
  S().bundleIdentifier = [identifier copy];
  [old release];
}

+ (NSUInteger)centerRequestsWithoutBundle {
  std::lock_guard<std::mutex> lock(Mu());
  return S().centerRequestsWithoutBundle;
}

+ (void)setAuthorizationGranted:(BOOL)granted error:(NSError*)error {
  std::lock_guard<std::mutex> lock(Mu());
  S().authorizationGranted = granted;
  Replace(&S().authorizationError, error);
}

+ (void)setAnswerDelay:(NSTimeInterval)seconds {
  std::lock_guard<std::mutex> lock(Mu());
  S().answerDelay = seconds;
}

+ (void)setDecision:(BOOL)allowed {
  std::lock_guard<std::mutex> lock(Mu());
  S().decided = YES;
  S().authorized = allowed;
  SaveLocked();
}

+ (void)forgetAuthorizationRequests {
  std::lock_guard<std::mutex> lock(Mu());
  [S().authorizationRequests removeAllObjects];
}

+ (NSUInteger)permissionQuestions {
  std::lock_guard<std::mutex> lock(Mu());
  return S().questions;
}

+ (BOOL)waitForDecision:(NSTimeInterval)seconds {
  std::unique_lock<std::mutex> lock(Mu());
  return Changed().wait_for(lock, std::chrono::duration<double>(seconds), [] { return S().decided == YES; });
}

+ (NSArray*)authorizationRequests {
  std::lock_guard<std::mutex> lock(Mu());
  return [[S().authorizationRequests copy] autorelease];
}

+ (void)setHoldsCategoryRegistration:(BOOL)hold {
  RegistrationQueue().SetHeld(hold);
  if (!hold) RegistrationQueue().WaitIdle(kPatience);
}

+ (NSArray*)categoryRegistrations {
  std::lock_guard<std::mutex> lock(Mu());
  return [[S().categoryRegistrations copy] autorelease];
}

+ (NSSet*)registeredCategories {
  std::lock_guard<std::mutex> lock(Mu());
  return [[S().registeredCategories retain] autorelease];
}

+ (NSUInteger)categoryLookups {
  std::lock_guard<std::mutex> lock(Mu());
  return S().categoryLookups;
}

+ (BOOL)waitForCategoryLookups:(NSUInteger)count seconds:(NSTimeInterval)seconds {
  std::unique_lock<std::mutex> lock(Mu());
  return Changed().wait_for(lock, std::chrono::duration<double>(seconds), [&] { return S().categoryLookups >= count; });
}

+ (NSArray*)actionsShownFor:(UNNotificationRequest*)request {
  NSString* wanted = [[request content] categoryIdentifier];
  std::lock_guard<std::mutex> lock(Mu());
  if ([S().refusedRequests containsObject:[request identifier]]) return [NSArray array];
  for (UNNotificationCategory* c in S().registeredCategories) {
    if ([[c identifier] isEqualToString:wanted]) return [[[c actions] retain] autorelease];
  }
  return [NSArray array];
}

+ (void)setPostError:(NSError*)error {
  std::lock_guard<std::mutex> lock(Mu());
  Replace(&S().postError, error);
}

+ (NSArray*)postedRequests {
  std::lock_guard<std::mutex> lock(Mu());
  return [[S().postedRequests copy] autorelease];
}

+ (NSArray*)categoriesAtPost {
  std::lock_guard<std::mutex> lock(Mu());
  return [[S().categoriesAtPost copy] autorelease];
}

+ (BOOL)waitForPostedRequests:(NSUInteger)count seconds:(NSTimeInterval)seconds {
  std::unique_lock<std::mutex> lock(Mu());
  return Changed().wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return [S().postedRequests count] >= count; });
}

+ (BOOL)drain {
  return CenterQueue().WaitIdle(kPatience);
}

+ (BOOL)respondTo:(UNNotificationRequest*)request withAction:(NSString*)actionIdentifier {
  UNUserNotificationCenter* center = TheCenter();
  id<UNUserNotificationCenterDelegate> delegate = [center delegate];
  SEL method = @selector(userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:);
  if (delegate == nil || ![delegate respondsToSelector:method]) return NO;
  UNNotification* notification = [[[UNNotification alloc] initWithRequest:request] autorelease];
  Strong<UNNotificationResponse*> response(
      [[[UNNotificationResponse alloc] initWithNotification:notification action:actionIdentifier] autorelease]);
  auto done = std::make_shared<bool>(false);  // guarded by Mu()
  CenterQueue().Async(^{
    [delegate userNotificationCenter:center
        didReceiveNotificationResponse:response.get()
                 withCompletionHandler:^{
                   std::lock_guard<std::mutex> lock(Mu());
                   ++S().responseCompletions;
                   *done = true;
                   Changed().notify_all();
                 }];
  });
  std::unique_lock<std::mutex> lock(Mu());
  return Changed().wait_for(lock, kPatience, [&] { return *done; });
}

+ (NSUInteger)responseCompletions {
  std::lock_guard<std::mutex> lock(Mu());
  return S().responseCompletions;
}

+ (NSUInteger)presentationOptionsFor:(UNNotificationRequest*)request {
  UNUserNotificationCenter* center = TheCenter();
  id<UNUserNotificationCenterDelegate> delegate = [center delegate];
  SEL method = @selector(userNotificationCenter:willPresentNotification:withCompletionHandler:);
  if (delegate == nil || ![delegate respondsToSelector:method]) return NSNotFound;
  Strong<UNNotification*> notification([[[UNNotification alloc] initWithRequest:request] autorelease]);
  auto options = std::make_shared<NSUInteger>(NSNotFound);  // guarded by Mu()
  CenterQueue().Async(^{
    [delegate userNotificationCenter:center
             willPresentNotification:notification.get()
               withCompletionHandler:^(UNNotificationPresentationOptions given) {
                 std::lock_guard<std::mutex> lock(Mu());
                 *options = given;
                 Changed().notify_all();
               }];
  });
  std::unique_lock<std::mutex> lock(Mu());
  Changed().wait_for(lock, kPatience, [&] { return *options != NSNotFound; });
  return *options;
}

+ (BOOL)isCenterThread {
  return CenterQueue().IsCurrent();
}

@end
