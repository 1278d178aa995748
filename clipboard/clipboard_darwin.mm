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
    if (!isConcealed(pasteboard)) {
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

Natives platformNatives() {
  return Natives{getChangeCount, getClipboardText,
                 [](const char* text) -> pelkora::Error {
                   setClipboardText(text);
                   return {};
                 },
                 // The pasteboard tells no one of its changes: its counter is read at every tick.
                 nullptr};
}

std::unique_ptr<Clipboard> newClipboard() { return std::make_unique<darwinClipboard>(); }

}  // namespace clipboard
