// SPDX-License-Identifier: Apache-2.0
// The service's log over a real pipe: writes never wait for the reader, lines
// stay whole, and lines that did not fit are counted and reported.
#include "service/http/log.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace service::http {
namespace {

using namespace std::chrono_literals;

// A pipe of 64 KiB (Linux's default) whose write end is a descriptor, as
// standard error is; its read end is the test's.
struct Pipe {
  int write = -1;
#if defined(_WIN32)
  HANDLE read = nullptr;
  Pipe() {
    HANDLE w = nullptr;
    if (!CreatePipe(&read, &w, nullptr, 64 * 1024)) return;
    write = _open_osfhandle(reinterpret_cast<intptr_t>(w), _O_BINARY);
  }
  ~Pipe() {
    if (read != nullptr) CloseHandle(read);
    if (write >= 0) _close(write);
  }
  bool ok() const { return read != nullptr && write >= 0; }
  // What waits in the pipe, up to `wait` for the first byte; "" on none.
  std::string ReadSome(std::chrono::milliseconds wait) {
    for (const auto until = std::chrono::steady_clock::now() + wait;;) {
      DWORD avail = 0;
      if (!PeekNamedPipe(read, nullptr, 0, nullptr, &avail, nullptr)) return "";
      if (avail > 0) {
        std::string out(avail, '\0');
        DWORD n = 0;
        if (!ReadFile(read, out.data(), avail, &n, nullptr)) return "";
        out.resize(n);
        return out;
      }
      if (std::chrono::steady_clock::now() >= until) return "";
      Sleep(5);
    }
  }
#else
  int read = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
      fcntl(read, F_SETFD, FD_CLOEXEC);
      fcntl(write, F_SETFD, FD_CLOEXEC);
    }
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  bool ok() const { return read >= 0; }
  std::string ReadSome(std::chrono::milliseconds wait) {
    pollfd p{read, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return "";
    char buf[65536];
    const ssize_t n = ::read(read, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
  }
#endif
  // Everything until `marker` shows up or nothing comes for `quiet`.
  std::string ReadUntil(std::string_view marker, std::chrono::milliseconds quiet) {
    std::string out;
    for (;;) {
      const std::string got = ReadSome(quiet);
      if (got.empty()) return out;
      out += got;
      if (!marker.empty() && out.find(marker) != std::string::npos) return out;
    }
  }
};

TEST(AsyncLog, ANobodyReadsPipeDropsAndCountsLinesAndNeverBlocksTheWriters) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  AsyncLog log(pipe.write, 16 * 1024);
  // Four threads write far more than the pipe (64 KiB) and the queue hold,
  // while nobody reads: every call returns.
  constexpr int kThreads = 4;
  constexpr int kLines = 20000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) log.Write("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  const std::uint64_t dropped = log.Dropped();
  EXPECT_GT(dropped, 0u);

  // Reading again lets the queue out, and with it the count of what was
  // dropped. Whole lines only, and every line is either written or counted.
  const std::string report = " log lines dropped while the log was not read";
  // The counts need not come last: where the writer was held up before the
  // pipe filled, every line dropped may already have been counted, and lines
  // written after that count. A loaded machine can also pause the log's
  // writer for longer than one quiet second: keep reading until every line
  // is written or counted, within a generous bound.
  const std::size_t kept = static_cast<std::size_t>(kThreads) * kLines - dropped;
  std::string text;
  std::uint64_t reported = 0;
  std::size_t lines = 0;
  std::size_t reports = 0;
  std::size_t from = 0;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       (reported < dropped || lines < kept) && std::chrono::steady_clock::now() < until;) {
    text += pipe.ReadUntil("", 1s);
    for (std::size_t nl = text.find('\n', from); nl != std::string::npos; nl = text.find('\n', from)) {
      const std::string line = text.substr(from, nl - from);
      if (line.starts_with("pelkora-service: ") && line.ends_with(report)) {
        reported += std::stoull(line.substr(17));
        ++reports;
      } else {
        EXPECT_TRUE(line.starts_with("thread ")) << line;
        ++lines;
      }
      from = nl + 1;
    }
  }
  // And nothing more: no line twice, no count beyond what was dropped.
  EXPECT_EQ(pipe.ReadUntil("", 200ms), "");
  EXPECT_EQ(from, text.size());
  EXPECT_EQ(reported, dropped);
  EXPECT_EQ(lines, kept);
  EXPECT_GE(reports, 1u);
}

TEST(AsyncLog, LinesComeOutInOrderWithManyPerWrite) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  std::string expected;
  {
    AsyncLog log(pipe.write);
    for (int i = 0; i < 1000; ++i) {
      log.Write("line " + std::to_string(i));
      expected += "line " + std::to_string(i) + "\n";
    }
    EXPECT_TRUE(log.Flush(5s));
    EXPECT_EQ(log.Dropped(), 0u);
  }
  EXPECT_EQ(pipe.ReadUntil("line 999\n", 1s), expected);
}

TEST(AsyncLog, StoppingWithAFullPipeEndsWithinItsBound) {
  Pipe pipe;
  ASSERT_TRUE(pipe.ok());
  auto log = std::make_unique<AsyncLog>(pipe.write, 1 << 20);
  log->flushLimit = 200ms;
  for (int i = 0; i < 20000; ++i) log->Write(std::string(60, 'x'));
  EXPECT_FALSE(log->Flush(100ms));
  log.reset();  // returns although the pipe stays full
  SUCCEED();
}

TEST(LogLine, LogLinesStayOnOneLine) {
  EXPECT_EQ(LogLine("GET", "/api/ip/<address>", 200, 87, std::chrono::microseconds(1500)),
            "GET /api/ip/<address> 200 87 1.500ms");
  EXPECT_EQ(LogLine("G\nET", "/", 405, 0, std::chrono::microseconds(0)), "- / 405 0 0.000ms");
  EXPECT_EQ(LogLine("HEAD", "/", 200, 0, std::chrono::microseconds(60012045)), "HEAD / 200 0 60012.045ms");
}

}  // namespace
}  // namespace service::http
