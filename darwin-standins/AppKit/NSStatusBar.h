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
- (NSImage*)image;
- (void)setImage:(NSImage*)image;
- (NSString*)title;
- (void)setTitle:(NSString*)title;
- (NSString*)toolTip;
- (void)setToolTip:(NSString*)toolTip;
@end

@interface NSStatusItem : NSObject {
  NSStatusBarButton* button_;
  NSMenu* menu_;
  CGFloat length_;
}
- (NSStatusBarButton*)button;
- (NSMenu*)menu;
- (void)setMenu:(NSMenu*)menu;
- (CGFloat)length;
- (void)setLength:(CGFloat)length;
@end

@interface NSStatusBar : NSObject {
  NSMutableArray* items_;
}
+ (NSStatusBar*)systemStatusBar;
// The bar keeps the item until it is removed.
- (NSStatusItem*)statusItemWithLength:(CGFloat)length;
- (void)removeStatusItem:(NSStatusItem*)item;

// Stand-in only: the items in the bar, oldest first.
- (NSArray*)standinItems;
@end
