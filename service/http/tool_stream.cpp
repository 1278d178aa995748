// SPDX-License-Identifier: Apache-2.0
#include "service/http/tool_stream.h"

#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#if PELKORA_SERVICE_TLS
#include <boost/asio/ssl.hpp>
#endif
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>

#include "service/http/headers.h"
#include "service/http/log.h"

namespace service::http {
namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

// Runs one tool process and sends its page to the client as a chunked HTTP response. Run() reads
// the tool's pipe, cuts the output into lines, passes them to the ToolPage and writes what it
// returns. Beside it, runBound() watches the clock and watchPeer() the client; either ends the run
// through Kill(), as Stop() does. They share running_, end_ and peerGone_ with Run() without a
// lock. Errors of waits, reads and writes come back as values through kAwait, so each await is
// followed by a check where the outcome matters.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A longer line is shown in parts.
constexpr std::size_t kMaxLine = 4096;

}  // namespace

template <typename Stream>
ToolStream<Stream>::ToolStream(Stream& stream, Deadline& deadline, StreamLimits limits)
    : stream_(stream), deadline_(deadline), limits_(limits), runTimer_(stream.get_executor()) {}

template <typename Stream>
void ToolStream<Stream>::Stop() {
  // Outside a run there is nothing to stop, and end_ must keep its value. During one, the reason
  // is set before Kill() so that the foot can name it.
  if (!running_) return;
  end_ = RunEnd::Stopping;
  Kill();
}

template <typename Stream>
void ToolStream<Stream>::Kill() {
  if (process_) process_->Kill();
  if (pipe_) {
    boost::system::error_code ignored;
    // Cancelling wakes Run() from a pending read at once, without waiting for the pipe to close.
    pipe_->cancel(ignored);
  }
}

template <typename Stream>
asio::awaitable<void> ToolStream<Stream>::writeChunk(std::string_view text, bool& ok) {
  // Empty text must not be written: a chunk of size zero would end the response. Once a write has
  // failed, `ok` stays false and later chunks are skipped.
  if (!ok || text.empty()) co_return;
  // The deadline covers this write alone, so a tool that is silent for a while does not count
  // against the client.
  deadline_.Set(limits_.writeTimeout);
  auto [ec, n] = co_await asio::async_write(stream_, bhttp::make_chunk(asio::buffer(text)), kAwait);
  deadline_.Clear();
  if (ec) ok = false;
}

// Ends a tool run whose bound has passed.
template <typename Stream>
asio::awaitable<void> ToolStream<Stream>::runBound(std::shared_ptr<void> /*keepAlive*/) {
  for (;;) {
    co_await runTimer_.async_wait(kAwait);
    // Run() clears running_ before it cancels the timer, so a wait ended that way leaves here
    // without marking a timeout.
    if (!running_) break;
    if (runTimer_.expiry() <= Clock::now()) {
      end_ = RunEnd::TimedOut;
      Kill();
      break;
    }
  }
}

// While a tool page streams, the client sends nothing; a read that ends
// means the client went away, and the run is ended at once.
template <typename Stream>
asio::awaitable<void> ToolStream<Stream>::watchPeer(std::shared_ptr<void> /*keepAlive*/) {
  char buf[256];
  for (;;) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buf), kAwait);
    if (ec) break;
  }
  // A read that ends after the run is over changes nothing.
  if (running_) {
    peerGone_ = true;
    Kill();
  }
}

template <typename Stream>
asio::awaitable<void> ToolStream<Stream>::waitNames(ToolPage& page) {
  asio::steady_timer timer(stream_.get_executor());
  // Looks again every 2 ms, and gives up early when the client has gone or the service is
  // stopping.
  while (!peerGone_ && end_ != RunEnd::Stopping && page.NamesWaiting()) {
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(kAwait);
  }
}

template <typename Stream>
asio::awaitable<typename ToolStream<Stream>::Sent> ToolStream<Stream>::Run(tools::ToolProcess process, ToolPage page,
                                                                           std::shared_ptr<void> keepAlive) {
  Sent sent;
  // The process and pipe are kept as members so that Kill() can reach them from the other
  // coroutines.
  process_.emplace(std::move(process));
  pipe_.emplace(stream_.get_executor(), process_->ReleaseOutput());
  running_ = true;
  // Finished is the assumption; whatever cuts the run short overwrites it.
  end_ = RunEnd::Finished;

  bool ok = true;
  {
    head_.clear();
    AppendStreamHead(head_, page.ContentType(), !std::is_same_v<Stream, boost::asio::ip::tcp::socket>);
    deadline_.Set(limits_.writeTimeout);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(head_), kAwait);
    deadline_.Clear();
    ok = !ec;
  }
  const std::string head = page.Head();
  co_await writeChunk(head, ok);
  sent.bytes += head.size();
  if (!ok) Kill();

  // The expiry must be set before runBound() starts, since that waits on this timer.
  runTimer_.expires_after(limits_.runTimeout);
  asio::co_spawn(stream_.get_executor(), runBound(keepAlive), LogException);
  asio::co_spawn(stream_.get_executor(), watchPeer(keepAlive), LogException);

  std::string carry;
  std::size_t total = 0;
  std::vector<char> buf(16 * 1024);
  while (ok && running_ && !peerGone_) {
    auto [ec, n] = co_await pipe_->async_read_some(asio::buffer(buf), kAwait);
    if (ec) break;
    std::size_t take = n;
    // With a cap of 100 bytes, 90 read and 20 more arriving, only 10 are taken. Their complete
    // lines are still shown before the loop ends.
    if (total + n > limits_.maxOutput) {
      take = limits_.maxOutput - total;
      end_ = RunEnd::OutputCapped;
    }
    total += take;
    carry.append(buf.data(), take);
    std::string out;
    std::size_t from = 0;
    std::vector<std::string_view> lines;
    for (;;) {
      const std::size_t nl = carry.find('\n', from);
      if (nl == std::string::npos) break;
      // These views point into `carry`, which must not change until page.Line() has used them;
      // hence the erase comes after.
      std::string_view line(carry.data() + from, nl - from);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back(line);
      from = nl + 1;
    }
    bool named = false;
    // All lines of this read ask for their names first, so one wait serves them all.
    for (const auto line : lines) named = page.Prepare(line) || named;
    if (named) co_await waitNames(page);
    for (const auto line : lines) out += page.Line(line);
    carry.erase(0, from);
    if (carry.size() >= kMaxLine) {
      out += page.Line(carry);
      carry.clear();
    }
    co_await writeChunk(out, ok);
    sent.bytes += out.size();
    if (end_ == RunEnd::OutputCapped) break;
  }
  // The tool's last line may lack a newline and is shown here. After the output cap the rest is a
  // line cut short, and it is left out.
  if (!carry.empty() && end_ != RunEnd::OutputCapped) {
    const std::string out = page.Line(carry);
    co_await writeChunk(out, ok);
    sent.bytes += out.size();
  }
  running_ = false;
  // A tool that is still running, as it may be after the output cap, is ended before its handle is
  // dropped.
  if (process_ && !process_->Poll()) process_->Kill();
  process_.reset();
  pipe_.reset();
  runTimer_.cancel();
  if (peerGone_) ok = false;
  // The foot's text shows names too, so those still on their way get a last moment.
  if (ok) co_await waitNames(page);
  const std::string foot = page.Foot(end_);
  co_await writeChunk(foot, ok);
  sent.bytes += foot.size();
  // The closing chunk is sent only if every write succeeded; without it the client can tell that
  // the response is incomplete.
  if (ok) {
    deadline_.Set(limits_.writeTimeout);
    auto [ec, n] = co_await asio::async_write(stream_, bhttp::make_chunk_last(), kAwait);
    deadline_.Clear();
    ok = !ec;
  }
  sent.ok = ok;
  co_return sent;
}

// The member templates are defined in this source, so each stream type in use has to be
// instantiated here to link.
template class ToolStream<asio::ip::tcp::socket>;
#if PELKORA_SERVICE_TLS
template class ToolStream<asio::ssl::stream<asio::ip::tcp::socket>>;
#endif

}  // namespace service::http
