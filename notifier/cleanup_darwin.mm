// SPDX-License-Identifier: Apache-2.0
#include "notifier/notifier.h"

namespace notifier {
void Cleanup() {}
}  // namespace notifier
