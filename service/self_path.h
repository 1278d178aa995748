// SPDX-License-Identifier: Apache-2.0
// Where this program's executable is, for finding the data beside it and for
// starting itself in its tcping mode.
#pragma once

#include <string>

namespace service {

// The absolute path of the running executable, or "" when it cannot be told.
std::string SelfExePath();

}  // namespace service
