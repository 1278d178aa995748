// SPDX-License-Identifier: Apache-2.0
// The form at the top of a tool page: the options the tool takes, showing
// the values in force, within the bounds the service allows, sent back to
// the same page by GET. No script: the browser's own number and choice
// fields, and the service checks every value again (tool_options.h).
#pragma once

#include <string>
#include <string_view>

#include "service/tools/tool_options.h"
#include "service/tools/tools.h"

namespace service::http {

// `key`: the personal service's key, sent along so that the run starts at
// once ("" for none).
std::string ToolForm(const tools::ToolRequest& request, const tools::OptionBounds& bounds, std::string_view key);

}  // namespace service::http
