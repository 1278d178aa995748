// SPDX-License-Identifier: Apache-2.0
// One Pelkora per user and session. A second copy, started by the login
// item, the desktop's session restore or the user, ends at once (status 0)
// and leaves the first one its port, its menu and its notifications.
// Linux holds a well-known name on the session bus as the lock; macOS asks
// which copies of the app run. The platform parts only ask; the rules live
// here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace app {

// The session bus name that the running Pelkora holds (Linux).
inline constexpr std::string_view kInstanceBusName = "com.marlowfen.pelkora";

// RequestName's flag that makes the bus answer "exists" rather than queue us.
inline constexpr std::uint32_t kRequestNameDoNotQueue = 0x4;

// Whether this start goes on, from the bus's reply to RequestName of
// kInstanceBusName with kRequestNameDoNotQueue: yes when we became (or
// already were) the owner, no when another connection owns it. With no
// reply (no session bus, or the call failed) there is no session to share
// and nothing to lock: the start goes on.
bool GoesOnAfterRequestName(std::optional<std::uint32_t> reply);

// A running copy of the app, as macOS lists them by bundle identifier.
struct RunningCopy {
  long pid = 0;
  // Seconds since the epoch; nothing when the system does not know (an app
  // that LaunchServices did not launch, such as the login agent's).
  std::optional<double> launched;
  bool terminated = false;  // ending: it will not serve
};

// Whether this start goes on: no when another copy that is not ending
// started before this one (`self` is our pid). Launch times decide where
// both are known and differ, else the lower pid counts as the earlier, so
// that of copies started together exactly one goes on.
bool GoesOnBeside(std::span<const RunningCopy> copies, long self);

}  // namespace app
