// SPDX-License-Identifier: Apache-2.0
#include "clipboard/clipboard_darwin.h"

#import <AppKit/AppKit.h>

#include <string.h>

#include <memory>

#include "clipboard/natives.h"
#include "clipboard/privacy.h"
#include "clipboard/watcher.h"

namespace clipboard {
namespace {

// Whether the content's owner asked clipboard tools to leave it alone.
bool isConcealed(NSPasteboard* pasteboard) {
  NSArray* types = [pasteboard types];
  for (NSUInteger i = 0; i < [types count]; ++i) {
    const char* name = [[types objectAtIndex:i] UTF8String];
    if (name != nullptr && IsConcealedType(name)) return true;
  }
  return false;
}

// Whether the content offers a plain string (not read: asks nothing).
bool offersString(NSPasteboard* pasteboard) { return [[pasteboard types] containsObject:NSPasteboardTypeString]; }

// The macOS watcher: the portable one over the general pasteboard.
class darwinClipboard final : public Watcher {
 public:
  darwinClipboard() : Watcher(platformNatives()) {}
};

}  // namespace

std::int64_t getChangeCount() {
  @autoreleasepool {
    return static_cast<std::int64_t>([[NSPasteboard generalPasteboard] changeCount]);
  }
}

char* getClipboardText() {
  char* copy = nullptr;
  @autoreleasepool {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    const NSInteger before = [pasteboard changeCount];
    // Only content that offers a string is read: asking for one that is not
    // there could still raise the system's question.
    if (!isConcealed(pasteboard) && offersString(pasteboard)) {
      NSString* text = [pasteboard stringForType:NSPasteboardTypeString];
      // A copy that landed between the two reads pairs one content's types
      // with another's text (a password manager's secret with the markers of
      // what it replaced): nothing is read now, and the moved count makes
      // the next tick read the new copy whole.
      const char* utf8 = text != nil && [pasteboard changeCount] == before ? [text UTF8String] : nullptr;
      if (utf8 != nullptr) copy = strdup(utf8);
    }
  }
  return copy;
}

void setClipboardText(const char* text) {
  @autoreleasepool {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    [pasteboard clearContents];
    NSString* string = [NSString stringWithUTF8String:text];
    if (string != nil) [pasteboard setString:string forType:NSPasteboardTypeString];
  }
}

bool readsMayAsk() {
  @autoreleasepool {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    // macOS 15.4 and later. Read through key-value coding, so that the code
    // builds with SDKs that predate the property.
    if (![pasteboard respondsToSelector:NSSelectorFromString(@"accessBehavior")]) return false;
    const NSInteger behavior = [[pasteboard valueForKey:@"accessBehavior"] integerValue];
    // 0 (default) and 1 (ask) ask; 2 always allows, 3 never does. A newer
    // kind is taken for one that asks.
    return behavior != 2 && behavior != 3;
  }
}

bool offersText() {
  @autoreleasepool {
    NSPasteboard* pasteboard = [NSPasteboard generalPasteboard];
    return !isConcealed(pasteboard) && offersString(pasteboard);
  }
}

Natives platformNatives() {
  Natives natives{getChangeCount, getClipboardText,
                  [](const char* text) -> pelkora::Error {
                    setClipboardText(text);
                    return {};
                  },
                  // The pasteboard tells no one of its changes: its counter is read at every tick.
                  nullptr};
  natives.readsMayAsk = readsMayAsk;
  natives.offersText = offersText;
  return natives;
}

std::unique_ptr<Clipboard> newClipboard() { return std::make_unique<darwinClipboard>(); }

}  // namespace clipboard
