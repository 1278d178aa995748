// SPDX-License-Identifier: Apache-2.0
#include "clipboard/clipboard.h"

namespace clipboard {
std::unique_ptr<Clipboard> newClipboard();  // the platform's watcher
std::unique_ptr<Clipboard> New() { return newClipboard(); }
}  // namespace clipboard
