#include "notifier/notifier.h"

namespace notifier {
std::unique_ptr<Notifier> newNotifier() { return nullptr; }
void Cleanup() {}
}  // namespace notifier
