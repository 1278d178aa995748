// SPDX-License-Identifier: Apache-2.0
// Stand-in for the darwin-check build: the menu bar's status items.
#pragma once
#import <Foundation/Foundation.h>

@class NSImage;
@class NSMenu;

static const CGFloat NSVariableStatusItemLength = -1;
static const CGFloat NSSquareStatusItemLength = -2;

// In AppKit a button (a view); here only what a status item's button shows.
@interface NSStatusBarButton : NSObject {
  NSImage* image_;
  NSString* title_;
  NSString* toolTip_;
}
@property(nonatomic, retain) NSImage* image;
@property(nonatomic, copy) NSString* title;
@property(nonatomic, copy) NSString* toolTip;
@end

@interface NSStatusItem : NSObject {
  NSStatusBarButton* button_;
  NSMenu* menu_;
  CGFloat length_;
}
@property(nonatomic, readonly) NSStatusBarButton* button;
@property(nonatomic, retain) NSMenu* menu;
@property(nonatomic) CGFloat length;
@end

// As in AppKit, the bar does not retain its items: an item shows until it is
// removed or its last owner releases it. Main thread only, as every status
// bar, item and menu call here.
@interface NSStatusBar : NSObject
+ (NSStatusBar*)systemStatusBar;
- (NSStatusItem*)statusItemWithLength:(CGFloat)length;
- (void)removeStatusItem:(NSStatusItem*)item;

// Stand-in only: the items in the bar, oldest first (any thread).
- (NSArray*)standinItems;
@end
