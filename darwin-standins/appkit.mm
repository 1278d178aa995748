// SPDX-License-Identifier: Apache-2.0
// Stand-in implementations of the AppKit classes in AppKit/ (darwin-check
// build only). They keep state and deliver events the way the code under
// test expects of AppKit; nothing is drawn. As on recent macOS, which ends
// an application that changes its menu bar items off the main thread, every
// call of the application, the status bar, its items and menus that is made
// on another thread ends the process.
#import <AppKit/AppKit.h>
#import <UserNotifications/PelkoraUNStandin.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Ends the process when called off the main thread, naming the call.
void RequireMainThread(id object, SEL selector) {
  if ([NSThread isMainThread]) return;
  std::fprintf(stderr, "stand-in: -[%s %s] called off the main thread\n",
               [NSStringFromClass([object class]) UTF8String], sel_getName(selector));
  std::abort();
}

}  // namespace

#define PELKORA_MAIN_THREAD_ONLY() RequireMainThread(self, _cmd)

NSString* const NSApplicationWillFinishLaunchingNotification = @"NSApplicationWillFinishLaunchingNotification";
NSString* const NSApplicationDidFinishLaunchingNotification = @"NSApplicationDidFinishLaunchingNotification";
NSString* const NSApplicationWillTerminateNotification = @"NSApplicationWillTerminateNotification";

NSApplication* NSApp = nil;

@implementation NSApplication

+ (NSApplication*)sharedApplication {
  @synchronized(self) {
    if (NSApp == nil) NSApp = [[NSApplication alloc] init];
  }
  return NSApp;
}

- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)policy {
  PELKORA_MAIN_THREAD_ONLY();
  policy_ = policy;
  return YES;
}

- (NSApplicationActivationPolicy)activationPolicy {
  PELKORA_MAIN_THREAD_ONLY();
  return policy_;
}

- (void)setDelegate:(id<NSApplicationDelegate>)delegate {
  PELKORA_MAIN_THREAD_ONLY();
  delegate_ = delegate;
}

- (id<NSApplicationDelegate>)delegate {
  PELKORA_MAIN_THREAD_ONLY();
  return delegate_;
}

- (BOOL)isRunning {
  PELKORA_MAIN_THREAD_ONLY();
  return running_;
}

- (void)run {
  PELKORA_MAIN_THREAD_ONLY();
  running_ = YES;
  terminated_ = NO;
  // A port keeps the run loop waiting instead of returning at once.
  NSPort* keepAlive = [NSPort port];
  NSRunLoop* loop = [NSRunLoop currentRunLoop];
  [loop addPort:keepAlive forMode:NSDefaultRunLoopMode];
  if ([delegate_ respondsToSelector:@selector(applicationWillFinishLaunching:)]) {
    [delegate_
        applicationWillFinishLaunching:[NSNotification notificationWithName:NSApplicationWillFinishLaunchingNotification
                                                                     object:self]];
  }
  [PelkoraUNStandin applicationDidFinishLaunching];
  if ([delegate_ respondsToSelector:@selector(applicationDidFinishLaunching:)]) {
    [delegate_
        applicationDidFinishLaunching:[NSNotification notificationWithName:NSApplicationDidFinishLaunchingNotification
                                                                    object:self]];
  }
  while (!terminated_) {
    @autoreleasepool {
      [loop runMode:NSDefaultRunLoopMode beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.1]];
    }
  }
  [loop removePort:keepAlive forMode:NSDefaultRunLoopMode];
  running_ = NO;
}

- (void)terminate:(id)sender {
  PELKORA_MAIN_THREAD_ONLY();
  ++terminateCount_;
  if ([delegate_ respondsToSelector:@selector(applicationWillTerminate:)]) {
    [delegate_ applicationWillTerminate:[NSNotification notificationWithName:NSApplicationWillTerminateNotification
                                                                      object:self]];
  }
  terminated_ = YES;
}

- (NSInteger)standinTerminateCount {
  return terminateCount_;
}

@end

@implementation NSImage

@synthesize size = size_;

- (instancetype)initWithData:(NSData*)data {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (data == nil || [data length] < sizeof kSignature || memcmp([data bytes], kSignature, sizeof kSignature) != 0) {
    [self release];
    return nil;
  }
  if ((self = [super init])) data_ = [data copy];
  return self;
}

- (void)dealloc {
  [data_ release];
  [super dealloc];
}

- (BOOL)isTemplate {
  return template_;
}

- (void)setTemplate:(BOOL)isTemplate {
  template_ = isTemplate;
}

- (NSData*)standinData {
  return data_;
}

@end

@implementation NSMenuItem

@synthesize title = title_;
@synthesize toolTip = toolTip_;
@synthesize enabled = enabled_;
@synthesize state = state_;
@synthesize hidden = hidden_;
@synthesize target = target_;
@synthesize action = action_;
@synthesize tag = tag_;
@synthesize isSeparatorItem = separator_;
@synthesize menu = menu_;

- (void)setToolTip:(NSString*)toolTip {
  PELKORA_MAIN_THREAD_ONLY();
  NSString* copy = [toolTip copy];
  [toolTip_ release];
  toolTip_ = copy;
}

- (void)setEnabled:(BOOL)enabled {
  PELKORA_MAIN_THREAD_ONLY();
  enabled_ = enabled;
}

- (void)setHidden:(BOOL)hidden {
  PELKORA_MAIN_THREAD_ONLY();
  hidden_ = hidden;
}

- (void)setState:(NSControlStateValue)state {
  PELKORA_MAIN_THREAD_ONLY();
  state_ = state;
}

- (void)setTarget:(id)target {
  PELKORA_MAIN_THREAD_ONLY();
  target_ = target;
}

- (void)setAction:(SEL)action {
  PELKORA_MAIN_THREAD_ONLY();
  action_ = action;
}

- (void)setTag:(NSInteger)tag {
  PELKORA_MAIN_THREAD_ONLY();
  tag_ = tag;
}

+ (NSMenuItem*)separatorItem {
  NSMenuItem* item = [[[NSMenuItem alloc] initWithTitle:@"" action:NULL keyEquivalent:@""] autorelease];
  item->separator_ = YES;
  return item;
}

- (instancetype)initWithTitle:(NSString*)title action:(SEL)action keyEquivalent:(NSString*)key {
  PELKORA_MAIN_THREAD_ONLY();
  if ((self = [super init])) {
    title_ = [title copy];
    action_ = action;
    enabled_ = YES;
  }
  return self;
}

- (void)dealloc {
  [title_ release];
  [toolTip_ release];
  [super dealloc];
}

- (void)setTitle:(NSString*)title {
  PELKORA_MAIN_THREAD_ONLY();
  if (title == nil) [NSException raise:NSInvalidArgumentException format:@"nil menu item title"];
  NSString* copy = [title copy];
  [title_ release];
  title_ = copy;
}

- (void)standinSetMenu:(NSMenu*)menu {
  menu_ = menu;
}

- (void)standinClick {
  if (separator_ || hidden_ || target_ == nil || action_ == NULL) return;
  [target_ performSelector:action_ withObject:self];
}

@end

@implementation NSMenu

@synthesize autoenablesItems = autoenablesItems_;

- (instancetype)initWithTitle:(NSString*)title {
  PELKORA_MAIN_THREAD_ONLY();
  if ((self = [super init])) {
    title_ = [title copy];
    items_ = [[NSMutableArray alloc] init];
    autoenablesItems_ = YES;
  }
  return self;
}

- (void)dealloc {
  [self removeAllItems];
  [items_ release];
  [title_ release];
  [super dealloc];
}

- (void)addItem:(NSMenuItem*)item {
  PELKORA_MAIN_THREAD_ONLY();
  if ([item menu] != nil) [NSException raise:NSInternalInconsistencyException format:@"item already in a menu"];
  [items_ addObject:item];
  [item standinSetMenu:self];
}

- (void)removeAllItems {
  PELKORA_MAIN_THREAD_ONLY();
  for (NSMenuItem* item in items_) [item standinSetMenu:nil];
  [items_ removeAllObjects];
}

- (NSInteger)numberOfItems {
  PELKORA_MAIN_THREAD_ONLY();
  return (NSInteger)[items_ count];
}

- (NSMenuItem*)itemAtIndex:(NSInteger)index {
  PELKORA_MAIN_THREAD_ONLY();
  return [items_ objectAtIndex:(NSUInteger)index];
}

- (NSArray*)itemArray {
  PELKORA_MAIN_THREAD_ONLY();
  return [[items_ copy] autorelease];
}

@end

@implementation NSStatusBarButton

@synthesize image = image_;
@synthesize title = title_;
@synthesize toolTip = toolTip_;

- (void)setImage:(NSImage*)image {
  PELKORA_MAIN_THREAD_ONLY();
  [image retain];
  [image_ release];
  image_ = image;
}

- (void)setTitle:(NSString*)title {
  PELKORA_MAIN_THREAD_ONLY();
  NSString* copy = [title copy];
  [title_ release];
  title_ = copy;
}

- (void)setToolTip:(NSString*)toolTip {
  PELKORA_MAIN_THREAD_ONLY();
  NSString* copy = [toolTip copy];
  [toolTip_ release];
  toolTip_ = copy;
}

- (void)dealloc {
  [image_ release];
  [title_ release];
  [toolTip_ release];
  [super dealloc];
}

@end

namespace {
// The items in the bar, oldest first. The bar does not retain them: an item
// leaves the bar when its last owner releases it. Main thread only.
std::vector<NSStatusItem*>& BarItems() {
  static std::vector<NSStatusItem*>* items = new std::vector<NSStatusItem*>;
  return *items;
}

void LeaveBar(NSStatusItem* item) {
  std::vector<NSStatusItem*>& items = BarItems();
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (*it == item) {
      items.erase(it);
      return;
    }
  }
}
}  // namespace

@implementation NSStatusItem

@synthesize menu = menu_;
@synthesize length = length_;

- (instancetype)init {
  PELKORA_MAIN_THREAD_ONLY();
  if ((self = [super init])) button_ = [[NSStatusBarButton alloc] init];
  return self;
}

- (NSStatusBarButton*)button {
  PELKORA_MAIN_THREAD_ONLY();
  return button_;
}

- (void)setMenu:(NSMenu*)menu {
  PELKORA_MAIN_THREAD_ONLY();
  [menu retain];
  [menu_ release];
  menu_ = menu;
}

- (void)setLength:(CGFloat)length {
  PELKORA_MAIN_THREAD_ONLY();
  length_ = length;
}

- (void)dealloc {
  PELKORA_MAIN_THREAD_ONLY();
  LeaveBar(self);
  [button_ release];
  [menu_ release];
  [super dealloc];
}

@end

@implementation NSStatusBar

+ (NSStatusBar*)systemStatusBar {
  static NSStatusBar* bar = nil;
  @synchronized(self) {
    if (bar == nil) bar = [[NSStatusBar alloc] init];
  }
  return bar;
}

- (NSStatusItem*)statusItemWithLength:(CGFloat)length {
  PELKORA_MAIN_THREAD_ONLY();
  NSStatusItem* item = [[[NSStatusItem alloc] init] autorelease];
  [item setLength:length];
  BarItems().push_back(item);
  return item;
}

- (void)removeStatusItem:(NSStatusItem*)item {
  PELKORA_MAIN_THREAD_ONLY();
  LeaveBar(item);
}

- (NSArray*)standinItems {
  NSMutableArray* items = [NSMutableArray array];
  for (NSStatusItem* item : BarItems()) [items addObject:item];
  return items;
}

@end
