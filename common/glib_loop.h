// SPDX-License-Identifier: Apache-2.0
// Running work on the GLib main loop (Linux). GTK and the toolkit's clipboard
// may only be touched on the thread that runs the default main context; every
// other thread hands its work over with RunOnLoop.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace pelkora {

// Runs `fn` on the thread that runs the default GLib main context and waits
// until it has returned. When the caller already owns that context, `fn` runs
// directly (handing it over would deadlock).
//
// With a timeout: returns false when the loop has not *started* `fn` in time;
// `fn` is then dropped and never runs, so it may safely capture the caller's
// locals by reference. Once started, `fn` is always waited for. Without a
// timeout it waits as long as it takes and returns true.
bool RunOnLoop(const std::function<void()>& fn, std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace pelkora
