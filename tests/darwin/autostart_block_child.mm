// SPDX-License-Identifier: Apache-2.0
// The platform part's reading of where this copy of the app runs, in a
// process of its own, for the test that copies it under a translocated path:
// prints the bundle path and what start at login must wait for.
//   autostart_block_child
#import <Foundation/Foundation.h>

#include <cstdio>

#include "app/platform.h"

int main() {
  @autoreleasepool {
    NSString* bundle = [[NSBundle mainBundle] bundlePath];
    const app::AutoStartBlock block = app::autoStartBlock();
    const char* name = block == app::AutoStartBlock::kNone           ? "none"
                       : block == app::AutoStartBlock::kTranslocates ? "translocates"
                                                                     : "not approved";
    std::printf("%s\n%s\n", bundle != nil ? [bundle fileSystemRepresentation] : "", name);
  }
  return 0;
}
