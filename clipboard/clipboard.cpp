#include "clipboard/clipboard.h"

namespace clipboard {
std::unique_ptr<Clipboard> newClipboard();
std::unique_ptr<Clipboard> New() { return newClipboard(); }
}  // namespace clipboard
