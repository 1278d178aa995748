// SPDX-License-Identifier: Apache-2.0
#include "notifier/notifier.h"

namespace notifier {
std::unique_ptr<Notifier> newNotifier();
std::unique_ptr<Notifier> New() { return newNotifier(); }
}  // namespace notifier
