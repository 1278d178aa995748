// SPDX-License-Identifier: Apache-2.0
// This machine's own name, as the system gives it; "" when it gives none.
// Unchecked text: ReportHostName() makes it fit to show.
#pragma once

#include <string>

namespace service::options {

std::string MachineHostName();

}  // namespace service::options
