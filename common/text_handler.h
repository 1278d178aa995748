// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>

namespace pelkora {

// Takes one UTF-8 text. The clipboard watcher's change handler and the
// notifier's click handler have this shape. An empty handler means "none".
using TextHandler = std::function<void(const std::string&)>;

}  // namespace pelkora
