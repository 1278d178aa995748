#include "clipboard/clipboard.h"

namespace clipboard {
std::unique_ptr<Clipboard> newClipboard() { return nullptr; }
}  // namespace clipboard
