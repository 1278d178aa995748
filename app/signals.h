// SPDX-License-Identifier: Apache-2.0
// The signals that ask a program to end (SIGTERM from logout, launchctl or
// kill; SIGINT and SIGHUP from a terminal), taken by one thread of ours, so
// that the application ends the way its quit item ends it rather than where
// it stands.
#pragma once

#include <functional>

namespace app {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, and so in every
// thread it starts afterwards. Call on the main thread before any other
// thread exists; a thread started earlier could still take them and end the
// process. Children started through pelkora::Spawn start with no signal
// blocked.
void BlockTerminationSignals();

// Starts the thread that waits for those signals and calls `onSignal` with
// each, on that thread, one at a time. The thread lives as long as the
// process (it ends with it). Call once, after BlockTerminationSignals.
void WatchTerminationSignals(std::function<void(int signal)> onSignal);

}  // namespace app
