// SPDX-License-Identifier: Apache-2.0
#include "common/random_key.h"

#include <array>

#include "common/random_bytes.h"

namespace pelkora {

Result<std::string> RandomKey() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::array<unsigned char, 32> bytes{};
  if (Error e = SystemRandomBytes(bytes.data(), bytes.size())) return e;
  std::string key;
  unsigned acc = 0;
  int bits = 0;
  for (const unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      key.push_back(kAlphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) key.push_back(kAlphabet[(acc << (6 - bits)) & 63]);
  bytes.fill(0);
  return key;
}

}  // namespace pelkora
