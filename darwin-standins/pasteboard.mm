// SPDX-License-Identifier: Apache-2.0
#import <AppKit/NSPasteboard.h>

#include <atomic>
#include <mutex>

NSPasteboardType const NSPasteboardTypeString = @"public.utf8-plain-text";

namespace {

// The one general pasteboard's content.
struct Board {
  NSInteger changeCount = 0;
  NSArray* types = nil;    // retained
  NSString* string = nil;  // retained; nil when there is no plain string
  BOOL withoutUTF8 = NO;
  NSUInteger stringReads = 0;
  NSString* pendingString = nil;  // retained; a copy armed to land after the next -types
  NSArray* pendingTypes = nil;    // retained
  // The system's question before a read, under the default and ask
  // behaviours: the read that asks gets nil. Asked once per change, the
  // answer holding for that change; or, where it asks at every read, an
  // allow counts for the next read only.
  NSInteger askedChange = -1;  // the change the last question was about
  enum class Answer { kShowing, kAllowed, kDenied } answer = Answer::kShowing;
  NSUInteger questions = 0;
  BOOL asksEveryRead = NO;
};
std::mutex g_boardMu;
Board g_board;  // guarded by g_boardMu

std::mutex g_liveMu;
NSUInteger g_liveStrings = 0;  // guarded by g_liveMu

// Requires g_boardMu.
void replaceContent(NSString* string, NSArray* types, BOOL withoutUTF8) {
  NSString* oldString = g_board.string;
  NSArray* oldTypes = g_board.types;
  g_board.string = [string copy];
  g_board.types = [types copy];
  g_board.withoutUTF8 = withoutUTF8;
  [oldString release];
  [oldTypes release];
}

}  // namespace

// The strings the pasteboard hands out: they count their live instances (to
// show that a caller's autorelease pool let them go) and may lack a UTF-8 form.
@interface StandInString : NSString {
  NSString* inner_;
  BOOL withoutUTF8_;
}
- (id)initWithString:(NSString*)inner withoutUTF8:(BOOL)withoutUTF8;
@end

@implementation StandInString
- (id)initWithString:(NSString*)inner withoutUTF8:(BOOL)withoutUTF8 {
  self = [super init];
  if (self != nil) {
    inner_ = [inner copy];
    withoutUTF8_ = withoutUTF8;
    std::lock_guard<std::mutex> lock(g_liveMu);
    ++g_liveStrings;
  }
  return self;
}
- (void)dealloc {
  [inner_ release];
  {
    std::lock_guard<std::mutex> lock(g_liveMu);
    --g_liveStrings;
  }
  [super dealloc];
}
- (NSUInteger)length {
  return [inner_ length];
}
- (unichar)characterAtIndex:(NSUInteger)index {
  return [inner_ characterAtIndex:index];
}
- (const char*)UTF8String {
  return withoutUTF8_ ? NULL : [inner_ UTF8String];
}
@end

namespace {
std::atomic<NSInteger> g_accessBehavior{-1};  // -1: the system has no such property
}  // namespace

@implementation NSPasteboard

+ (BOOL)instancesRespondToSelector:(SEL)selector {
  if (sel_isEqual(selector, @selector(accessBehavior)) && g_accessBehavior.load() < 0) return NO;
  return [super instancesRespondToSelector:selector];
}

- (BOOL)respondsToSelector:(SEL)selector {
  if (sel_isEqual(selector, @selector(accessBehavior)) && g_accessBehavior.load() < 0) return NO;
  return [super respondsToSelector:selector];
}

- (NSPasteboardAccessBehavior)accessBehavior {
  const NSInteger behavior = g_accessBehavior.load();
  // An older system has no such method: the call would end the process.
  if (behavior < 0) {
    [NSException raise:NSInvalidArgumentException format:@"-[NSPasteboard accessBehavior]: unrecognized selector"];
  }
  return static_cast<NSPasteboardAccessBehavior>(behavior);
}

- (void)standInSetAccessBehavior:(NSInteger)behavior {
  g_accessBehavior.store(behavior);
  if (behavior < 0) {
    std::lock_guard<std::mutex> lock(g_boardMu);
    g_board.asksEveryRead = NO;
  }
}

+ (NSPasteboard*)generalPasteboard {
  static NSPasteboard* general = [[NSPasteboard alloc] init];
  return general;
}

- (NSInteger)changeCount {
  std::lock_guard<std::mutex> lock(g_boardMu);
  return g_board.changeCount;
}

- (NSArray*)types {
  std::lock_guard<std::mutex> lock(g_boardMu);
  NSArray* answer = g_board.types != nil ? [[g_board.types copy] autorelease] : [NSArray array];
  if (g_board.pendingTypes != nil) {
    ++g_board.changeCount;
    replaceContent(g_board.pendingString, g_board.pendingTypes, NO);
    [g_board.pendingString release];
    [g_board.pendingTypes release];
    g_board.pendingString = nil;
    g_board.pendingTypes = nil;
  }
  return answer;
}

- (NSString*)stringForType:(NSPasteboardType)dataType {
  NSString* string = nil;
  BOOL withoutUTF8 = NO;
  {
    std::lock_guard<std::mutex> lock(g_boardMu);
    ++g_board.stringReads;
    if (g_board.string == nil || ![dataType isEqualToString:NSPasteboardTypeString]) return nil;
    const NSInteger behavior = g_accessBehavior.load();
    if (behavior == NSPasteboardAccessBehaviorAlwaysDeny) return nil;
    if (behavior == NSPasteboardAccessBehaviorDefault || behavior == NSPasteboardAccessBehaviorAsk) {
      const bool allowedOnce = g_board.asksEveryRead && g_board.askedChange == g_board.changeCount &&
                               g_board.answer == Board::Answer::kAllowed;
      if (allowedOnce) {
        g_board.answer = Board::Answer::kDenied;  // spent: the next read asks again
      } else if (g_board.asksEveryRead && g_board.askedChange == g_board.changeCount &&
                 g_board.answer == Board::Answer::kDenied) {
        // A read after the user's answer asks anew.
        g_board.answer = Board::Answer::kShowing;
        ++g_board.questions;
        return nil;
      } else if (g_board.askedChange != g_board.changeCount) {
        // The question shows, and the read gets nothing. Once an
        // application has raised it, its behaviour reads ask.
        g_board.askedChange = g_board.changeCount;
        g_board.answer = Board::Answer::kShowing;
        ++g_board.questions;
        g_accessBehavior.store(NSPasteboardAccessBehaviorAsk);
        return nil;
      }
      if (!allowedOnce && g_board.answer != Board::Answer::kAllowed) return nil;
    }
    string = [g_board.string retain];
    withoutUTF8 = g_board.withoutUTF8;
  }
  StandInString* result = [[StandInString alloc] initWithString:string withoutUTF8:withoutUTF8];
  [string release];
  return [result autorelease];
}

- (NSInteger)clearContents {
  std::lock_guard<std::mutex> lock(g_boardMu);
  ++g_board.changeCount;
  replaceContent(nil, [NSArray array], NO);
  return g_board.changeCount;
}

- (BOOL)setString:(NSString*)string forType:(NSPasteboardType)dataType {
  if (string == nil || ![dataType isEqualToString:NSPasteboardTypeString]) return NO;
  std::lock_guard<std::mutex> lock(g_boardMu);
  // Belongs to the change that clearContents began: the count stays.
  replaceContent(string, [NSArray arrayWithObject:NSPasteboardTypeString], NO);
  return YES;
}

- (void)standInCopyString:(NSString*)string extraTypes:(NSArray*)extraTypes {
  NSArray* types = [(extraTypes != nil ? extraTypes : [NSArray array]) arrayByAddingObject:NSPasteboardTypeString];
  std::lock_guard<std::mutex> lock(g_boardMu);
  ++g_board.changeCount;
  replaceContent(string, types, NO);
}

- (void)standInCopyAfterNextTypes:(NSString*)string extraTypes:(NSArray*)extraTypes {
  NSArray* types = [(extraTypes != nil ? extraTypes : [NSArray array]) arrayByAddingObject:NSPasteboardTypeString];
  std::lock_guard<std::mutex> lock(g_boardMu);
  [g_board.pendingString release];
  [g_board.pendingTypes release];
  g_board.pendingString = [string copy];
  g_board.pendingTypes = [types copy];
}

- (void)standInCopyImage {
  std::lock_guard<std::mutex> lock(g_boardMu);
  ++g_board.changeCount;
  replaceContent(nil, [NSArray arrayWithObject:@"public.png"], NO);
}

- (void)standInCopyStringWithoutUTF8:(NSString*)string {
  std::lock_guard<std::mutex> lock(g_boardMu);
  ++g_board.changeCount;
  replaceContent(string, [NSArray arrayWithObject:NSPasteboardTypeString], YES);
}

- (void)standInBumpCount {
  std::lock_guard<std::mutex> lock(g_boardMu);
  ++g_board.changeCount;
}

- (void)standInAnswerQuestion:(BOOL)allow {
  std::lock_guard<std::mutex> lock(g_boardMu);
  if (g_board.askedChange == g_board.changeCount && g_board.answer == Board::Answer::kShowing) {
    g_board.answer = allow ? Board::Answer::kAllowed : Board::Answer::kDenied;
  }
}

- (void)standInSetAsksEveryRead:(BOOL)every {
  std::lock_guard<std::mutex> lock(g_boardMu);
  g_board.asksEveryRead = every;
}

- (NSUInteger)standInQuestions {
  std::lock_guard<std::mutex> lock(g_boardMu);
  return g_board.questions;
}

- (NSUInteger)standInStringReads {
  std::lock_guard<std::mutex> lock(g_boardMu);
  return g_board.stringReads;
}

- (NSUInteger)standInLiveStrings {
  std::lock_guard<std::mutex> lock(g_liveMu);
  return g_liveStrings;
}
@end
