// SPDX-License-Identifier: Apache-2.0
// Stand-in for the darwin-check build: the little of libdispatch the code
// uses, for Debian has no libdispatch. Written from what our code needs.
// Like the real one, dispatch_after never runs the block on the caller's
// thread nor before the time has come, and the global queue is concurrent:
// blocks whose time has come run at once on threads of a pool of the
// stand-in's own, several together, each in an autorelease pool, in no
// promised order.
#pragma once

#include <cstdint>

typedef std::uint64_t dispatch_time_t;
typedef struct PelkoraDispatchQueue* dispatch_queue_t;
typedef void (^dispatch_block_t)(void);

#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_MSEC 1000000ull
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0

// A time `delta` nanoseconds after `when` (DISPATCH_TIME_NOW: now).
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta);
// The process-wide concurrent queue.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);
// Runs a copy of `block` once `when` has passed, on another thread.
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

// Stand-in only: how many blocks dispatch_after has been handed.
std::uint64_t PelkoraDispatchStandinAfterCalls();
