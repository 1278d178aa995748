// SPDX-License-Identifier: Apache-2.0
// Stand-in for the darwin-check build: an image made from encoded data.
#pragma once
#import <Foundation/Foundation.h>

@interface NSImage : NSObject {
  NSData* data_;
  NSSize size_;
  BOOL template_;
}
// nil unless `data` starts with a PNG signature (the only format the
// stand-in knows). The size starts at zero: the stand-in decodes nothing.
- (instancetype)initWithData:(NSData*)data;
@property(nonatomic) NSSize size;
- (BOOL)isTemplate;
- (void)setTemplate:(BOOL)isTemplate;

// Stand-in only: the data the image was made from.
- (NSData*)standinData;
@end
