// SPDX-License-Identifier: Apache-2.0
#include "app/single_instance.h"

namespace app {

bool GoesOnAfterRequestName(std::optional<std::uint32_t> reply) {
  constexpr std::uint32_t kPrimaryOwner = 1, kAlreadyOwner = 4;
  if (!reply) return true;
  return *reply == kPrimaryOwner || *reply == kAlreadyOwner;
}

bool GoesOnBeside(std::span<const RunningCopy> copies, long self) {
  std::optional<double> ours;
  for (const RunningCopy& c : copies) {
    if (c.pid == self) ours = c.launched;
  }
  for (const RunningCopy& c : copies) {
    if (c.pid == self || c.terminated) continue;
    // Equal or unknown launch times fall back to pids: with both at 10.0, pid 50 sees pid 40 as
    // earlier and stops, while 40 goes on. If `self` is not listed, pids alone decide.
    const bool earlier = ours && c.launched && *c.launched != *ours ? *c.launched < *ours : c.pid < self;
    if (earlier) return false;
  }
  return true;
}

}  // namespace app
