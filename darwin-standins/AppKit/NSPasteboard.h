// SPDX-License-Identifier: Apache-2.0
// Stand-in for AppKit's general pasteboard, for the darwin-check build: kept
// in memory, with the calls our code makes and controls for tests.
#pragma once
#import <Foundation/Foundation.h>

typedef NSString* NSPasteboardType;
extern NSPasteboardType const NSPasteboardTypeString;

// macOS 15.4 and later: the user's choice for this application's reads.
typedef NS_ENUM(NSInteger, NSPasteboardAccessBehavior) {
  NSPasteboardAccessBehaviorDefault = 0,
  NSPasteboardAccessBehaviorAsk = 1,
  NSPasteboardAccessBehaviorAlwaysAllow = 2,
  NSPasteboardAccessBehaviorAlwaysDeny = 3,
};

@interface NSPasteboard : NSObject
+ (NSPasteboard*)generalPasteboard;
// Only on macOS 15.4 and later: on an older system (standInSetAccessBehavior
// never called, or called with -1) the pasteboard does not respond to it.
@property(readonly) NSPasteboardAccessBehavior accessBehavior;
- (NSInteger)changeCount;
// The types of the current content, as NSStrings.
- (NSArray*)types;
- (NSString*)stringForType:(NSPasteboardType)dataType;
// Empties the pasteboard and moves the change count; returns the new count.
- (NSInteger)clearContents;
- (BOOL)setString:(NSString*)string forType:(NSPasteboardType)dataType;
@end

// Test controls. Each copy replaces the whole content and moves the change
// count, as a copy made in another application does.
@interface NSPasteboard (StandInControls)
// A plain string, declared with `extraTypes` (such as privacy markers) before it.
- (void)standInCopyString:(NSString*)string extraTypes:(NSArray*)extraTypes;
// An image only: no plain string.
- (void)standInCopyImage;
// A plain string whose UTF8String is NULL, as for text with no UTF-8 form.
- (void)standInCopyStringWithoutUTF8:(NSString*)string;
- (void)standInBumpCount;
// The answer of accessBehavior; -1 makes the pasteboard an older system's,
// which does not have the property (the start of every test).
- (void)standInSetAccessBehavior:(NSInteger)behavior;
// Arms a copy (as standInCopyString:extraTypes:) that lands right after the
// next call of -types has taken its answer: another application copying
// between two reads of ours.
- (void)standInCopyAfterNextTypes:(NSString*)string extraTypes:(NSArray*)extraTypes;
// Under the default and ask behaviours the first read of each change raises
// the system's question (default then reads ask) and gets nil, as do later
// reads of that change until the user allows it; the user's answer holds for
// that change only. Always deny gets nil without a question.
// Answers the question that shows for the current change.
- (void)standInAnswerQuestion:(BOOL)allow;
// Apple does not promise one question per change: in this mode every read
// after the user's answer asks again (a read while the question shows gets
// nil without a new one), and an allow lets only the next read through.
- (void)standInSetAsksEveryRead:(BOOL)every;
// How many questions reads have raised.
- (NSUInteger)standInQuestions;
// How often stringForType: was called.
- (NSUInteger)standInStringReads;
// Strings that stringForType: handed out and that are still alive.
- (NSUInteger)standInLiveStrings;
@end
