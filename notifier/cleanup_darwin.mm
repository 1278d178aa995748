#include "notifier/notifier.h"

namespace notifier {
void Cleanup() {}
}  // namespace notifier
