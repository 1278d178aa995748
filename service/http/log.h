// SPDX-License-Identifier: Apache-2.0
// The service's log: a line never holds up serving. Lines go into a bounded
// queue that a thread of its own writes out, many lines per write. A reader
// that stops reading (a full pipe) stalls only that thread: once the queue
// is full, further lines are dropped and counted, and when writes go through
// again the count is logged. A stop waits for that thread only up to its
// bound, on Windows too, where a pipe's write blocks until it is cancelled
// (log_output.h); a write cancelled so may leave the start of a line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "service/http/log_output.h"

namespace service::http {

class AsyncLog {
 public:
  // Writes to `fd`, which stays the caller's. At most `maxQueued` bytes wait
  // to be written.
  explicit AsyncLog(int fd, std::size_t maxQueued = 256 * 1024);
  // Writes what is queued, for up to `flushLimit`, then stops the thread.
  ~AsyncLog();
  AsyncLog(const AsyncLog&) = delete;
  AsyncLog& operator=(const AsyncLog&) = delete;

  // Queues `line` and a newline, or drops it when the queue is full.
  // Never waits for the descriptor. Thread-safe.
  void Write(std::string_view line);

  // Waits up to `limit` until everything queued so far has been written (or
  // given up on); true when the queue is empty.
  bool Flush(std::chrono::milliseconds limit);

  // Lines dropped since the start.
  std::uint64_t Dropped() const;

  std::chrono::milliseconds flushLimit{1000};

 private:
  void run();
  // Writes `batch` out, a few KiB per write, each ending at a line's end;
  // false when the descriptor failed, or when a stop's time ran out.
  bool writeOut(const std::string& batch);

  LogOutput out_;  // its writes the writer thread's; Attach and Cancel under mu_
  const std::size_t maxQueued_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string queue_;                             // guarded by mu_: whole lines
  bool writing_ = false;                          // guarded by mu_: a batch is out of the queue, not yet written
  bool stop_ = false;                             // guarded by mu_
  bool done_ = false;                             // guarded by mu_: the writer thread is about to end
  std::chrono::steady_clock::time_point stopBy_;  // guarded by mu_
  std::uint64_t dropped_ = 0;                     // guarded by mu_
  std::uint64_t unreported_ = 0;                  // guarded by mu_: dropped and not yet logged
  std::thread writer_;                            // started last
};

// The process's log on standard error.
AsyncLog& ServiceLog();

// Writes `line` to the service's log; never waits for standard error, so
// that a reader that stops reading does not stop serving.
void LogText(std::string_view line);

// Logs what ended a coroutine, if anything: the completion handler of the
// server's coroutines.
void LogException(std::exception_ptr e);

// One request's log line (no newline): the peer is not logged, the method
// only if it is a plain token.
std::string LogLine(std::string_view method, std::string_view path, int status, std::uint64_t bytes,
                    std::chrono::microseconds duration);

}  // namespace service::http
