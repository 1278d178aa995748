// Stand-in for the darwin-check build: menus and their items.
#pragma once
#import <Foundation/Foundation.h>

typedef NSInteger NSControlStateValue;
static const NSControlStateValue NSControlStateValueMixed = -1;
static const NSControlStateValue NSControlStateValueOff = 0;
static const NSControlStateValue NSControlStateValueOn = 1;

@class NSMenu;

@interface NSMenuItem : NSObject {
  NSString* title_;
  NSString* toolTip_;
  BOOL enabled_;
  NSControlStateValue state_;
  id target_;
  SEL action_;
  NSInteger tag_;
  BOOL separator_;
  NSMenu* menu_;
}
+ (NSMenuItem*)separatorItem;
- (instancetype)initWithTitle:(NSString*)title action:(SEL)action keyEquivalent:(NSString*)key;
- (NSString*)title;
- (void)setTitle:(NSString*)title;
- (NSString*)toolTip;
- (void)setToolTip:(NSString*)toolTip;
- (BOOL)isEnabled;
- (void)setEnabled:(BOOL)enabled;
- (NSControlStateValue)state;
- (void)setState:(NSControlStateValue)state;
// Not retained, as in AppKit.
- (id)target;
- (void)setTarget:(id)target;
- (SEL)action;
- (void)setAction:(SEL)action;
- (NSInteger)tag;
- (void)setTag:(NSInteger)tag;
- (BOOL)isSeparatorItem;
- (NSMenu*)menu;

// Stand-in only: a click, delivered the way AppKit delivers one (the action
// sent to the target with the item as sender). It is delivered even to a
// disabled item, so that tests see what the code does with such a click.
- (void)standinClick;
// Stand-in only: set by -[NSMenu addItem:].
- (void)standinSetMenu:(NSMenu*)menu;
@end

@interface NSMenu : NSObject {
  NSString* title_;
  NSMutableArray* items_;
  BOOL autoenablesItems_;
}
- (instancetype)initWithTitle:(NSString*)title;
- (BOOL)autoenablesItems;
- (void)setAutoenablesItems:(BOOL)autoenables;
- (void)addItem:(NSMenuItem*)item;
- (void)removeAllItems;
- (NSInteger)numberOfItems;
- (NSMenuItem*)itemAtIndex:(NSInteger)index;
- (NSArray*)itemArray;
@end
