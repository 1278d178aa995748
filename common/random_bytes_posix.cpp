// SPDX-License-Identifier: Apache-2.0
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/random_bytes.h"

namespace pelkora {

Error SystemRandomBytes(unsigned char* out, std::size_t size) {
  if (getentropy(out, size) != 0) return Error::Make(std::string("no random bytes: ") + std::strerror(errno));
  return {};
}

}  // namespace pelkora
