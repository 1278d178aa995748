// SPDX-License-Identifier: Apache-2.0
// Stand-in implementations of the AppKit classes in AppKit/ (darwin-check
// build only). They keep state and deliver events the way the code under
// test expects of AppKit; nothing is drawn.
#import <AppKit/AppKit.h>
#import <UserNotifications/PelkoraUNStandin.h>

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
  policy_ = policy;
  return YES;
}

- (NSApplicationActivationPolicy)activationPolicy {
  return policy_;
}

- (void)setDelegate:(id<NSApplicationDelegate>)delegate {
  delegate_ = delegate;
}

- (id<NSApplicationDelegate>)delegate {
  return delegate_;
}

- (BOOL)isRunning {
  return running_;
}

- (void)run {
  running_ = YES;
  terminated_ = NO;
  // A port keeps the run loop waiting instead of returning at once.
  NSPort* keepAlive = [NSPort port];
  NSRunLoop* loop = [NSRunLoop currentRunLoop];
  [loop addPort:keepAlive forMode:NSDefaultRunLoopMode];
  if ([delegate_ respondsToSelector:@selector(applicationWillFinishLaunching:)]) {
    [delegate_ applicationWillFinishLaunching:[NSNotification notificationWithName:NSApplicationWillFinishLaunchingNotification
                                                                            object:self]];
  }
  [PelkoraUNStandin applicationDidFinishLaunching];
  if ([delegate_ respondsToSelector:@selector(applicationDidFinishLaunching:)]) {
    [delegate_ applicationDidFinishLaunching:[NSNotification notificationWithName:NSApplicationDidFinishLaunchingNotification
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
  if (data == nil || [data length] < sizeof kSignature ||
      memcmp([data bytes], kSignature, sizeof kSignature) != 0) {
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
@synthesize target = target_;
@synthesize action = action_;
@synthesize tag = tag_;
@synthesize isSeparatorItem = separator_;
@synthesize menu = menu_;

+ (NSMenuItem*)separatorItem {
  NSMenuItem* item = [[[NSMenuItem alloc] initWithTitle:@"" action:NULL keyEquivalent:@""] autorelease];
  item->separator_ = YES;
  return item;
}

- (instancetype)initWithTitle:(NSString*)title action:(SEL)action keyEquivalent:(NSString*)key {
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
  if (title == nil) [NSException raise:NSInvalidArgumentException format:@"nil menu item title"];
  NSString* copy = [title copy];
  [title_ release];
  title_ = copy;
}

- (void)standinSetMenu:(NSMenu*)menu {
  menu_ = menu;
}

- (void)standinClick {
  if (separator_ || target_ == nil || action_ == NULL) return;
  [target_ performSelector:action_ withObject:self];
}

@end

@implementation NSMenu

@synthesize autoenablesItems = autoenablesItems_;

- (instancetype)initWithTitle:(NSString*)title {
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
  if ([item menu] != nil) [NSException raise:NSInternalInconsistencyException format:@"item already in a menu"];
  [items_ addObject:item];
  [item standinSetMenu:self];
}

- (void)removeAllItems {
  for (NSMenuItem* item in items_) [item standinSetMenu:nil];
  [items_ removeAllObjects];
}

- (NSInteger)numberOfItems {
  return (NSInteger)[items_ count];
}

- (NSMenuItem*)itemAtIndex:(NSInteger)index {
  return [items_ objectAtIndex:(NSUInteger)index];
}

- (NSArray*)itemArray {
  return [[items_ copy] autorelease];
}

@end

@implementation NSStatusBarButton

@synthesize image = image_;
@synthesize title = title_;
@synthesize toolTip = toolTip_;

- (void)dealloc {
  [image_ release];
  [title_ release];
  [toolTip_ release];
  [super dealloc];
}

@end

@implementation NSStatusItem

@synthesize button = button_;
@synthesize menu = menu_;
@synthesize length = length_;

- (instancetype)init {
  if ((self = [super init])) button_ = [[NSStatusBarButton alloc] init];
  return self;
}

- (void)dealloc {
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

- (instancetype)init {
  if ((self = [super init])) items_ = [[NSMutableArray alloc] init];
  return self;
}

- (void)dealloc {
  [items_ release];
  [super dealloc];
}

- (NSStatusItem*)statusItemWithLength:(CGFloat)length {
  NSStatusItem* item = [[[NSStatusItem alloc] init] autorelease];
  [item setLength:length];
  [items_ addObject:item];
  return item;
}

- (void)removeStatusItem:(NSStatusItem*)item {
  [items_ removeObjectIdenticalTo:item];
}

- (NSArray*)standinItems {
  return [[items_ copy] autorelease];
}

@end
