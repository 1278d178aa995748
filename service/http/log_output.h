// SPDX-License-Identifier: Apache-2.0
// The log writer's descriptor (log.h): its writes, each of which gives up
// after a short wait or when cancelled, so that a reader that stopped reading
// can hold the writer up only until the log stops. The platform's calls only;
// what the log does with a write that gave up is log.cpp's.
#pragma once

#include <cstddef>

namespace service::http {

class LogOutput {
 public:
  // Writes to `fd`, which stays the caller's.
  explicit LogOutput(int fd);
  ~LogOutput();
  LogOutput(const LogOutput&) = delete;
  LogOutput& operator=(const LogOutput&) = delete;

  // Called once on the thread that writes, before its first write.
  void Attach();

  // Writes up to `size` bytes of `data` (not empty), from the attached
  // thread. The count written; 0 when nothing went, within a short slice on
  // POSIX or before Cancel on Windows; -1 when the descriptor failed.
  long Write(const char* data, std::size_t size);

  // From any other thread: a write in progress gives up. POSIX writes wait
  // only a slice and need none; a Windows pipe's write blocks until the
  // reader takes it, so this cancels it. Safe to call at any time after
  // Attach, any number of times.
  void Cancel();

 private:
  const int fd_;
#if defined(_WIN32)
  void* handle_ = nullptr;  // the descriptor's handle
  void* thread_ = nullptr;  // the attached thread; set by Attach
#endif
};

}  // namespace service::http
