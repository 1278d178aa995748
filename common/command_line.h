// SPDX-License-Identifier: Apache-2.0
// An argument vector as one Windows command line.
//
// Windows hands a new process one string, and the program splits it again:
// CommandLineToArgvW and the C runtime's startup both follow the rules
// Microsoft documents ("Parsing C++ command-line arguments"). The quoting
// here is their inverse, so that every argument arrives exactly as given,
// spaces, quotes and backslashes included; no shell is ever involved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace pelkora {

// One argument after the first, quoted so that the documented rules give it
// back unchanged: left as it is when it has no space, tab, line break or
// quote and is not empty; otherwise in quotes, with every quote escaped and
// the backslashes before a quote (or before the closing quote) doubled.
std::string QuoteWindowsArgument(std::string_view arg);

// The whole command line, UTF-8. The program name (argv[0]) is read by
// other rules (everything up to the next space, or between quotes, taken
// literally), so it is quoted and may hold no quote of its own. Fails when
// argv is empty, argv[0] is empty or holds a quote, or any argument holds
// a NUL (which would end the line).
Result<std::string> WindowsCommandLine(const std::vector<std::string>& argv);

}  // namespace pelkora
