// SPDX-License-Identifier: Apache-2.0
// The log's writes on Windows. A pipe has no wait for room, and making its
// writes non-blocking (PIPE_NOWAIT) would change them for every holder of
// the pipe: our standard error is shared with the program that started us.
// So a write blocks, on the log's own thread, and a stop that runs out of
// time cancels it (CancelSynchronousIo). A console or a file never holds a
// write for long.
#include <io.h>
#include <windows.h>

#include "service/http/log_output.h"

namespace service::http {

LogOutput::LogOutput(int fd) : fd_(fd) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the CRT hands handles out as integers
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  handle_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
}

LogOutput::~LogOutput() {
  if (thread_ != nullptr) CloseHandle(thread_);
}

void LogOutput::Attach() {
  HANDLE self = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, THREAD_TERMINATE, FALSE,
                      0)) {
    thread_ = self;
  }
}

long LogOutput::Write(const char* data, std::size_t size) {
  if (handle_ == nullptr) return -1;
  DWORD written = 0;
  if (WriteFile(handle_, data, static_cast<DWORD>(size), &written, nullptr)) return static_cast<long>(written);
  // Cancelled: what went before the cancel is lost to the count, and a stop
  // gives the rest up anyway.
  return GetLastError() == ERROR_OPERATION_ABORTED ? 0 : -1;
}

void LogOutput::Cancel() {
  if (thread_ != nullptr) CancelSynchronousIo(thread_);
}

}  // namespace service::http
