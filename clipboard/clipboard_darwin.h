// SPDX-License-Identifier: Apache-2.0
// The native pasteboard functions of macOS, over the general pasteboard. Each
// looks the pasteboard up afresh and runs in an autorelease pool of its own,
// drained before it returns, so a thread that polls for the life of the
// process keeps no temporary objects.
#pragma once

#include <cstdint>

namespace clipboard {

// The general pasteboard's change count.
std::int64_t getChangeCount();
// The plain string as a NUL-terminated UTF-8 copy made with malloc, which the
// caller frees; null when there is none, when it has no UTF-8 form, when the
// copy cannot be made, or when the content carries a privacy marker (see
// privacy.h) or offers no string, in which case the string is not even asked
// for. Where reads may ask (readsMayAsk), null also while the question shows.
char* getClipboardText();
// Replaces the pasteboard's content with one plain string made from `text`
// (NUL-terminated UTF-8). Reports no outcome.
void setClipboardText(const char* text);
// Whether reading the string may raise the system's question first (macOS
// 15.4 and later, access behaviour default or ask).
bool readsMayAsk();
// Whether the content offers a plain string and carries no privacy marker;
// the string itself is not read.
bool offersText();

}  // namespace clipboard
