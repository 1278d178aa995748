// SPDX-License-Identifier: Apache-2.0
// The page a tool request gets instead of a run when it may not run at once.
#pragma once

#include <string>
#include <string_view>

#include "service/tools/tools.h"

namespace service::http {

// The tool and address, and a button that submits a form back to the same
// tool page with `key` (URL-safe characters only), so that one click of the
// user runs it.
std::string ConfirmPage(const tools::ToolRequest& request, std::string_view key);

}  // namespace service::http
