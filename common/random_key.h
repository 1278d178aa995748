// SPDX-License-Identifier: Apache-2.0
// Random keys that can stand in a URL, a page or a command's input without
// escaping.
#pragma once

#include <string>

#include "common/error.h"

namespace pelkora {

// 43 characters of A-Z, a-z, 0-9, '-' and '_' (base64url): 256 bits from the
// system's random source. An error when that source fails.
Result<std::string> RandomKey();

}  // namespace pelkora
