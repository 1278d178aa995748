// SPDX-License-Identifier: Apache-2.0
// A tool page's stream: the page's head as soon as the tool has started,
// then the rows its output adds as the lines come, and the foot once the
// tool has ended, as chunks of one response. The run ends with the tool,
// at its bound (`runTimeout`), at the output cap, when the client goes away
// (it sends nothing while a page streams, so any read that ends means it is
// gone) or when the service stops. Internal to the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#if defined(_WIN32)
#include <boost/asio/windows/stream_handle.hpp>
#else
#include <boost/asio/posix/stream_descriptor.hpp>
#endif
#include <boost/asio/steady_timer.hpp>

#include "service/http/deadline.h"
#include "service/http/tool_page.h"
#include "service/tools/process.h"

namespace service::http {

struct StreamLimits {
  std::chrono::seconds writeTimeout{30};  // each write
  std::chrono::seconds runTimeout{60};    // the whole run
  std::size_t maxOutput = 256 * 1024;     // the tool's output read
};

// `Stream` is the connection's: a TCP socket, or TLS over one. One object
// per session, used once; it lives as long as the session (the coroutines
// it starts hold the session).
template <typename Stream>
class ToolStream {
 public:
  ToolStream(Stream& stream, Deadline& deadline, StreamLimits limits);

  struct Sent {
    std::uint64_t bytes = 0;  // of the page's body
    bool ok = false;          // the connection is still sound: close it gracefully
  };
  // Streams the run of `process` as `page`. `keepAlive` is the session,
  // held by the run's watchers until they end.
  boost::asio::awaitable<Sent> Run(tools::ToolProcess process, ToolPage page, std::shared_ptr<void> keepAlive);

  // On the session's loop: the service is stopping; a running tool is
  // ended, and the foot says why.
  void Stop();
  // On the session's loop: kills the tool, if any, at once.
  void Kill();

 private:
  boost::asio::awaitable<void> writeChunk(std::string_view text, bool& ok);
  boost::asio::awaitable<void> runBound(std::shared_ptr<void> keepAlive);
  boost::asio::awaitable<void> watchPeer(std::shared_ptr<void> keepAlive);
  // Until the names the page asked for have come, or their short wait has
  // passed (names.h): the tool's lines wait in its pipe meanwhile.
  boost::asio::awaitable<void> waitNames(ToolPage& page);

  Stream& stream_;
  Deadline& deadline_;
  const StreamLimits limits_;
  boost::asio::steady_timer runTimer_;
  std::optional<tools::ToolProcess> process_;
  // The tool's output: a pipe's reading end (on Windows, an overlapped named pipe).
#if defined(_WIN32)
  std::optional<boost::asio::windows::stream_handle> pipe_;
#else
  std::optional<boost::asio::posix::stream_descriptor> pipe_;
#endif
  std::string head_;  // the response's head being sent
  bool running_ = false;
  bool peerGone_ = false;
  RunEnd end_ = RunEnd::Finished;
};

}  // namespace service::http
