// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "common/random_bytes.h"

namespace pelkora {

Error SystemRandomBytes(unsigned char* out, std::size_t size) {
  const NTSTATUS status = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return Error::Make("no random bytes: BCryptGenRandom failed (" + std::to_string(status) + ")");
  return {};
}

}  // namespace pelkora
