// SPDX-License-Identifier: Apache-2.0
// `pelkora --version`: the one command-line option the program knows. Every
// other argument is ignored, as it always was.
#pragma once

#include <cstdio>

namespace app {

// Whether any argument after the program's name is exactly "--version".
bool VersionRequested(int argc, const char* const* argv);

// Writes "pelkora <version>\n" to `out` and returns the exit status: 0, or 1
// when the line could not be written. Touches neither the display nor the
// network, so it works anywhere the program is installed.
int PrintVersion(std::FILE* out);

}  // namespace app
