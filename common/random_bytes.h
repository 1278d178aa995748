// SPDX-License-Identifier: Apache-2.0
// The system's random source (getentropy, or BCryptGenRandom on Windows).
#pragma once

#include <cstddef>

#include "common/error.h"

namespace pelkora {

// Fills `out` with `size` (at most 256) random bytes.
Error SystemRandomBytes(unsigned char* out, std::size_t size);

}  // namespace pelkora
