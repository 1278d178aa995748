// SPDX-License-Identifier: Apache-2.0
#include "app/version.h"

#include <cstring>

#include "common/build_config.h"

namespace app {

bool VersionRequested(int argc, const char* const* argv) {
  // Starts past the program's name, so an argc of 0 or 1 gives false.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--version") == 0) return true;
  }
  return false;
}

int PrintVersion(std::FILE* out) {
  const bool written = std::fprintf(out, "pelkora %s\n", PELKORA_VERSION) >= 0;
  // The text may still sit in the buffer, so a full disk can show only at this flush.
  return std::fflush(out) == 0 && written ? 0 : 1;
}

}  // namespace app
