// SPDX-License-Identifier: Apache-2.0
#include "service/http/log.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace service::http {
namespace {

using Clock = std::chrono::steady_clock;

// About a pipe's atomic write: lines from other writers of the same pipe
// (the parent's own) fall between our writes, never inside a line.
constexpr std::size_t kWriteSize = 4096;

// How long the writer gathers lines after the first one of a batch: a busy
// service then writes a few times a second in all, rather than waking the
// writer and writing once per request.
constexpr auto kGather = std::chrono::milliseconds(20);

}  // namespace

AsyncLog::AsyncLog(int fd, std::size_t maxQueued) : out_(fd), maxQueued_(maxQueued) {
  writer_ = std::thread([this] { run(); });
}

AsyncLog::~AsyncLog() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    stopBy_ = Clock::now() + flushLimit;
  }
  cv_.notify_all();
  {
    // Past the stop's time, a write that still waits for the reader is
    // cancelled, again until the writer sees it (it may not have begun the
    // write at the first cancel).
    std::unique_lock lock(mu_);
    if (!cv_.wait_until(lock, stopBy_, [&] { return done_; })) {
      while (!done_) {
        out_.Cancel();
        cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return done_; });
      }
    }
  }
  writer_.join();
}

void AsyncLog::Write(std::string_view line) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() + line.size() + 1 > maxQueued_) {
      ++dropped_;
      ++unreported_;
      return;
    }
    // Only the first line of a batch wakes the writer.
    if (!queue_.empty()) {
      queue_.append(line);
      queue_.push_back('\n');
      return;
    }
    queue_.append(line);
    queue_.push_back('\n');
  }
  cv_.notify_all();
}

bool AsyncLog::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return queue_.empty() && !writing_; });
}

std::uint64_t AsyncLog::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

void AsyncLog::run() {
  std::string batch;
  std::unique_lock lock(mu_);
  out_.Attach();
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping, and everything is out
    cv_.wait_for(lock, kGather, [&] { return stop_ || queue_.size() >= kWriteSize; });
    batch.swap(queue_);
    writing_ = true;
    lock.unlock();
    const bool ok = writeOut(batch);
    batch.clear();
    lock.lock();
    writing_ = false;
    if (ok && unreported_ > 0) {
      // The writes go through again: say what was lost meanwhile.
      queue_ += "pelkora-service: " + std::to_string(unreported_) + " log lines dropped while the log was not read\n";
      unreported_ = 0;
    }
    if (!ok && stop_) break;
    cv_.notify_all();
  }
  writing_ = false;
  done_ = true;
  cv_.notify_all();
}

bool AsyncLog::writeOut(const std::string& batch) {
  std::size_t at = 0;
  while (at < batch.size()) {
    // Up to kWriteSize bytes ending after a newline; a longer line whole.
    std::size_t end = batch.size();
    if (end - at > kWriteSize) {
      const std::size_t nl = batch.rfind('\n', at + kWriteSize - 1);
      end = (nl != std::string::npos && nl >= at) ? nl + 1 : batch.find('\n', at) + 1;
    }
    while (at < end) {
      const long n = out_.Write(batch.data() + at, end - at);
      if (n < 0) return false;
      if (n == 0) {
        // Nothing went for a while: a stop is seen here.
        std::lock_guard lock(mu_);
        if (stop_ && Clock::now() >= stopBy_) return false;
        continue;
      }
      at += static_cast<std::size_t>(n);
    }
  }
  return true;
}

AsyncLog& ServiceLog() {
  static AsyncLog log(STDERR_FILENO);
  return log;
}

void LogText(std::string_view line) { ServiceLog().Write(line); }

void LogException(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    LogText(std::string("pelkora-service: session ended by an exception: ") + x.what());
  } catch (...) {
    LogText("pelkora-service: session ended by an exception");
  }
}

std::string LogLine(std::string_view method, std::string_view path, int status, std::uint64_t bytes,
                    std::chrono::microseconds duration) {
  bool token = !method.empty() && method.size() <= 16;
  for (const char c : method) token = token && c >= 'A' && c <= 'Z';
  std::string s = token ? std::string(method) : std::string("-");
  s += ' ';
  s += path;
  // Integers only: a line for every request, so no floating-point printf.
  const auto number = [&s](unsigned long long n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    s.append(digits, end);
  };
  s += ' ';
  if (status < 0) {
    s += '-';
    status = -status;
  }
  number(static_cast<unsigned long long>(status));
  s += ' ';
  number(bytes);
  s += ' ';
  const auto micros = static_cast<unsigned long long>(std::max<std::chrono::microseconds::rep>(duration.count(), 0));
  number(micros / 1000);
  s += '.';
  const unsigned frac = static_cast<unsigned>(micros % 1000);
  s += static_cast<char>('0' + frac / 100);
  s += static_cast<char>('0' + frac / 10 % 10);
  s += static_cast<char>('0' + frac % 10);
  s += "ms";
  return s;
}

}  // namespace service::http
