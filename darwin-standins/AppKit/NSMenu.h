// SPDX-License-Identifier: Apache-2.0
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
  BOOL hidden_;
  NSMenu* menu_;
}
+ (NSMenuItem*)separatorItem;
- (instancetype)initWithTitle:(NSString*)title action:(SEL)action keyEquivalent:(NSString*)key;
@property(nonatomic, copy) NSString* title;  // raises on nil, as AppKit does
@property(nonatomic, copy) NSString* toolTip;
@property(nonatomic, getter=isEnabled) BOOL enabled;
@property(nonatomic) NSControlStateValue state;
// A hidden item is not shown and cannot be chosen.
@property(nonatomic, getter=isHidden) BOOL hidden;
@property(nonatomic, assign) id target;  // not retained, as in AppKit
@property(nonatomic) SEL action;
@property(nonatomic) NSInteger tag;
@property(nonatomic, readonly) BOOL isSeparatorItem;
@property(nonatomic, readonly, assign) NSMenu* menu;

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
@property(nonatomic) BOOL autoenablesItems;
- (void)addItem:(NSMenuItem*)item;
- (void)removeAllItems;
- (NSInteger)numberOfItems;
- (NSMenuItem*)itemAtIndex:(NSInteger)index;
- (NSArray*)itemArray;
@end
