// SPDX-License-Identifier: Apache-2.0
#include "service/http/server.h"

#if PELKORA_SERVICE_TLS
#include <openssl/ssl.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#if PELKORA_SERVICE_TLS
#include <boost/asio/ssl.hpp>
#endif
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/range/iterator_range.hpp>

#include "service/http/guard.h"
#include "service/http/json_writer.h"
#include "service/http/log.h"
#include "service/http/tool_page.h"
#include "service/http/routes.h"
#include "service/tools/process.h"
#include "service/tools/tools.h"

namespace service::http {
namespace {

namespace asio = boost::asio;
#if PELKORA_SERVICE_TLS
namespace ssl = boost::asio::ssl;
#endif
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using ipquery::internal::Address16;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 4 * 1024;
constexpr std::size_t kMaxLine = 4096;

// Never waits for stderr: a reader that stops reading must not stop serving.
void logText(std::string_view line) { ServiceLog().Write(line); }

void logException(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    logText(std::string("pelkora-service: session ended by an exception: ") + x.what());
  } catch (...) {
    logText("pelkora-service: session ended by an exception");
  }
}

tcp::endpoint toEndpoint(const Address16& a, std::uint16_t port) {
  if (ipquery::internal::isIPv4Mapped(a)) {
    return {asio::ip::address_v4(asio::ip::address_v4::bytes_type{a[12], a[13], a[14], a[15]}), port};
  }
  asio::ip::address_v6::bytes_type b;
  std::copy(a.begin(), a.end(), b.begin());
  return {asio::ip::address_v6(b), port};
}

Address16 toAddress16(const asio::ip::address& a) {
  Address16 out{};
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    out[10] = 0xff;
    out[11] = 0xff;
    std::copy(b.begin(), b.end(), out.begin() + 12);
  } else {
    const auto b = a.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), out.begin());
  }
  return out;
}

// The last address of the request's X-Forwarded-For, the one the proxy
// added; nothing when there is none or it is not an address.
template <typename Request>
std::optional<Address16> forwardedFor(const Request& req) {
  std::string_view last;
  for (const auto& field : boost::make_iterator_range(req.equal_range("X-Forwarded-For"))) {
    last = std::string_view(field.value().data(), field.value().size());
  }
  if (const std::size_t comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  return ipquery::internal::parseAddress(last);
}

// One header's value; nothing when it is absent or repeated.
template <typename Request, typename Name>
std::optional<std::string_view> single(const Request& req, Name name) {
  if (req.count(name) != 1) return std::nullopt;
  const auto v = req[name];
  return std::string_view(v.data(), v.size());
}

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Both are posted to the session's own loop.
  virtual void StopSoft() = 0;  // close if idle, cut a tool run, no keep-alive
  virtual void StopHard() = 0;  // close now
};

}  // namespace

bool IsLoopback(const Address16& a) {
  if (ipquery::internal::isIPv4Mapped(a)) return a[12] == 127;
  for (std::size_t i = 0; i < 15; ++i) {
    if (a[i] != 0) return false;
  }
  return a[15] == 1;
}

struct Server::Impl {
  ServerOptions options;
  std::shared_ptr<const data::Database> database;
  tools::TargetPolicy policy;
  std::shared_ptr<tools::RunLimiter> limiter;
  std::shared_ptr<tools::RunLimiter> connectionLimiter;  // per client only
  Guard guard;
  VersionInfo info;
#if PELKORA_SERVICE_TLS
  std::optional<ssl::context> tls;
#endif

  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::map<std::uint64_t, std::weak_ptr<SessionBase>> sessions;  // guarded by mu
  std::uint64_t nextSession = 0;                                   // guarded by mu

  // One event loop per thread, each connection on one of them: no locks or
  // strands between a connection's steps (measured faster than all threads
  // sharing one loop). Declared after the state above, so that they are
  // destroyed before it: the handlers they still hold may touch it. The I/O
  // objects below go before them.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  asio::io_context::executor_type control;  // the first loop: accepting, signals, stopping
  tcp::acceptor acceptor{control};
  asio::signal_set signals{control};
  std::optional<asio::posix::stream_descriptor> lifeline;
  asio::steady_timer drainTimer{control};
  std::size_t nextLoop = 0;  // on the control loop only

  explicit Impl(unsigned threads) : loops(makeLoops(threads)), control(loops[0]->get_executor()) {
    for (auto& loop : loops) guards.push_back(asio::make_work_guard(*loop));
  }
  static std::vector<std::unique_ptr<asio::io_context>> makeLoops(unsigned n) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(std::make_unique<asio::io_context>(1));
    return v;
  }

  std::uint64_t addSession(const std::shared_ptr<SessionBase>& s) {
    std::lock_guard lock(mu);
    const std::uint64_t id = nextSession++;
    sessions[id] = s;
    return id;
  }
  void removeSession(std::uint64_t id) {
    std::lock_guard lock(mu);
    sessions.erase(id);
  }
  template <typename F>
  void forEachSession(F f) {
    std::vector<std::shared_ptr<SessionBase>> live;
    {
      std::lock_guard lock(mu);
      for (const auto& [id, weak] : sessions) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
      }
    }
    for (auto& s : live) f(*s);
  }

  bool trustedProxy(const Address16& peer) const {
    return std::any_of(options.trustProxy.begin(), options.trustProxy.end(),
                       [&](const tools::Cidr& r) { return r.Contains(peer); });
  }
  std::string clientKey(const Address16& a) const {
    return tools::ClientKey(a, options.clientPrefixV4, options.clientPrefixV6);
  }

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> drain();
  void beginStop();
};

namespace {

template <typename Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, tcp::socket>;

template <typename Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  // `connection`: the per-client connection slot, taken at accept; none for
  // a proxy, whose requests each name their client.
  Session(Server::Impl& server, Stream stream, const Address16& peer, bool proxied,
          std::optional<tools::RunLimiter::Slot> connection)
      : server_(server),
        stream_(std::move(stream)),
        deadline_(stream_.get_executor()),
        runTimer_(stream_.get_executor()),
        peer_(peer),
        proxied_(proxied),
        client_(server.clientKey(peer)),
        connection_(std::move(connection)) {}

  ~Session() override {
    killChild();
    server_.removeSession(id_);
    server_.connections.fetch_sub(1);
  }

  void Begin() {
    id_ = server_.addSession(this->shared_from_this());
    auto self = this->shared_from_this();
    // Before the watchdog first looks.
    setDeadline(server_.options.headerTimeout);
    asio::co_spawn(stream_.get_executor(), watchdog(self), logException);
    asio::co_spawn(stream_.get_executor(), serve(self), logException);
  }

  void StopSoft() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) self->closeSocket();
      if (self->running_) {
        self->end_ = RunEnd::Stopping;
        self->killChild();
      }
    });
  }
  void StopHard() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      self->killChild();
      self->closeSocket();
    });
  }

 private:
  using Self = std::shared_ptr<Session>;

  tcp::socket& socket() {
    if constexpr (kIsTls<Stream>) {
      return stream_.next_layer();
    } else {
      return stream_;
    }
  }

  void closeSocket() {
    if (closed_) return;
    closed_ = true;
    error_code ignored;
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
    deadline_.cancel();
  }

  void killChild() {
    if (process_) process_->Kill();
    if (pipe_) {
      error_code ignored;
      pipe_->cancel(ignored);
    }
  }

  // Moving the deadline touches no timer: the watchdog looks at it at least
  // once a second, so a request costs no timer operations at all.
  void setDeadline(std::chrono::seconds d) { deadlineAt_ = Clock::now() + d; }
  void clearDeadline() { deadlineAt_ = Clock::time_point::max(); }

  // Closes the connection once the current deadline has passed.
  asio::awaitable<void> watchdog(Self /*keeps the session alive*/) {
    while (!closed_) {
      const auto now = Clock::now();
      if (now >= deadlineAt_) {
        closeSocket();
        break;
      }
      deadline_.expires_at(std::min(deadlineAt_, now + std::chrono::seconds(1)));
      co_await deadline_.async_wait(kAwait);
    }
  }

  // Ends a tool run whose bound has passed.
  asio::awaitable<void> runBound(Self /*keeps the session alive*/) {
    for (;;) {
      co_await runTimer_.async_wait(kAwait);
      if (!running_) break;
      if (runTimer_.expiry() <= Clock::now()) {
        end_ = RunEnd::TimedOut;
        killChild();
        break;
      }
    }
  }

  // While a tool page streams, the client sends nothing; a read that ends
  // means the client went away, and the run is ended at once.
  asio::awaitable<void> watchPeer(Self /*keeps the session alive*/) {
    char buf[256];
    for (;;) {
      auto [ec, n] = co_await stream_.async_read_some(asio::buffer(buf), kAwait);
      if (ec) break;
    }
    if (running_) {
      peerGone_ = true;
      killChild();
    }
  }

  template <typename Body>
  void addHeaders(bhttp::response<Body>& res, std::string_view contentType) {
    res.set(bhttp::field::server, "pelkora-service");
    res.set(bhttp::field::content_type, contentType);
    for (const auto& [name, value] : SecurityHeaders()) res.set(name, value);
  }

  // Sends a whole reply; false when the connection failed. The status line,
  // headers and body go out in one write from a buffer the session keeps,
  // so a reply allocates nothing once the buffer has grown.
  asio::awaitable<bool> send(int status, std::string_view contentType, std::string_view body, bool head,
                             bool keepAlive, std::uint64_t& bytes, bhttp::field extraField = bhttp::field::unknown,
                             std::string_view extraValue = {}) {
    const auto line = [this](std::string_view name, std::string_view value) {
      out_ += name;
      out_ += ": ";
      out_ += value;
      out_ += "\r\n";
    };
    out_.clear();
    out_ += "HTTP/1.1 ";
    AppendJsonUint(out_, static_cast<unsigned>(status));
    out_ += ' ';
    out_ += bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    out_ += "\r\n";
    line("Server", "pelkora-service");
    line("Content-Type", contentType);
    for (const auto& [name, value] : SecurityHeaders()) line(name, value);
    if (extraField != bhttp::field::unknown) line(bhttp::to_string(extraField), extraValue);
    out_ += "Content-Length: ";
    AppendJsonUint(out_, body.size());
    out_ += "\r\n";
    if (!keepAlive) line("Connection", "close");
    out_ += "\r\n";
    if (!head) out_ += body;
    bytes = head ? 0 : body.size();
    setDeadline(server_.options.writeTimeout);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(out_), kAwait);
    clearDeadline();
    co_return !ec;
  }

  asio::awaitable<bool> sendPage(int status, std::string_view reason, bool head, bool keepAlive,
                                 std::uint64_t& bytes) {
    if (status == 405) {
      co_return co_await send(status, "text/html; charset=utf-8", ErrorPage(status, reason), head, keepAlive, bytes,
                              bhttp::field::allow, "GET, HEAD");
    }
    if (status == 429) {
      co_return co_await send(status, "text/html; charset=utf-8", ErrorPage(status, reason), head, keepAlive, bytes,
                              bhttp::field::retry_after, "10");
    }
    co_return co_await send(status, "text/html; charset=utf-8", ErrorPage(status, reason), head, keepAlive, bytes);
  }

  void logRequest(std::string_view method, const Route& route, int status, std::uint64_t bytes,
                  Clock::time_point start) {
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    logText(LogLine(method, WithoutKey(server_.options.logAddresses ? route.fullLogPath : route.logPath), status, bytes,
                    took));
  }

  asio::awaitable<void> serve(Self /*keeps the session alive*/) {
#if PELKORA_SERVICE_TLS
    if constexpr (kIsTls<Stream>) {
      auto [ec] = co_await stream_.async_handshake(ssl::stream_base::server, kAwait);
      if (ec) {
        closeSocket();
        co_return;
      }
    }
#endif
    bool first = true;
    for (;;) {
      if (buffer_.size() == 0) {
        // Before a request: wait for its first bytes (a stop closes the
        // connection here), bounded by the idle time between requests and
        // by the header time for the first; then give the header the
        // header time.
        if (server_.stopping.load()) break;
        idle_ = true;
        if (!first) setDeadline(server_.options.idleTimeout);
        auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), kAwait);
        idle_ = false;
        if (ec) break;
        buffer_.commit(n);
      }
      // Whatever the buffer holds already (a pipelined request's start, say),
      // the rest of the header has the header time.
      if (!first) setDeadline(server_.options.headerTimeout);
      first = false;
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      auto [ec, n] = co_await bhttp::async_read(stream_, buffer_, parser, kAwait);
      const auto start = Clock::now();
      clearDeadline();
      if (ec) {
        if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message && !closed_) {
          const int status = ec == bhttp::error::header_limit ? 431 : ec == bhttp::error::body_limit ? 413 : 400;
          std::uint64_t bytes = 0;
          co_await sendPage(status, "请求的格式不对。", false, false, bytes);
          Route none;
          none.logPath = "-";
          logRequest("-", none, status, bytes, start);
        }
        break;
      }
      auto& req = parser.get();
      const Route route = Resolve(req.method_string(), req.target());
      const std::string method(req.method_string());
      if (!HostAllowed(server_.guard, single(req, bhttp::field::host))) {
        // A page that rebinds its own name to this address gets nothing.
        std::uint64_t bytes = 0;
        co_await sendPage(421, "这个服务只回答以 127.0.0.1、[::1] 或 localhost 访问的请求。", route.head, false, bytes);
        logRequest(method, route, 421, bytes, start);
        break;
      }
      if (proxied_ && !(co_await admitForwarded(req, method, route, start))) break;
      if (route.kind == RouteKind::Tool) {
        const auto target = req.target();
        co_await tool(route, method, start, std::string_view(target.data(), target.size()),
                      single(req, "Sec-Fetch-Site").value_or(""));
        break;
      }
      const bool keepAlive = req.keep_alive() && !server_.stopping.load();
      std::uint64_t bytes = 0;
      int status = 200;
      bool ok = false;
      switch (route.kind) {
        case RouteKind::Healthz:
          ok = co_await send(200, "text/plain; charset=utf-8", "ok", route.head, keepAlive, bytes);
          break;
        case RouteKind::Version:
          ok = co_await send(200, "application/json; charset=utf-8", VersionJson(server_.info), route.head, keepAlive,
                             bytes);
          break;
        case RouteKind::Index:
          if (server_.guard.personal) {
            // Served only under a loopback Host, so only this machine's own
            // pages read it: its tool links may carry the key.
            ok = co_await send(200, "text/html; charset=utf-8",
                               IndexPage(server_.info, AnswerQuery(route, *server_.database), server_.guard.key),
                               route.head, keepAlive, bytes, bhttp::field::cache_control, "no-store");
          } else {
            ok = co_await send(200, "text/html; charset=utf-8",
                               IndexPage(server_.info, AnswerQuery(route, *server_.database)), route.head, keepAlive,
                               bytes);
          }
          break;
        case RouteKind::Lookup:
          // Views into the mapped data, written into the session's buffer.
          body_.clear();
          AppendLookupReply(body_, *server_.database, route.address);
          ok = co_await send(200, "application/json; charset=utf-8", body_, route.head, keepAlive, bytes);
          break;
        case RouteKind::LookupList:
          body_.clear();
          AppendLookupListReply(body_, *server_.database, route.list);
          ok = co_await send(200, "application/json; charset=utf-8", body_, route.head, keepAlive, bytes);
          break;
        case RouteKind::BadRequest:
          status = 400;
          ok = co_await sendPage(400, route.reason, route.head, keepAlive, bytes);
          break;
        case RouteKind::MethodNotAllowed:
          status = 405;
          ok = co_await sendPage(405, "只支持GET和HEAD请求。", false, false, bytes);
          break;
        case RouteKind::UriTooLong:
          status = 414;
          ok = co_await sendPage(414, "请求的地址太长。", route.head, false, bytes);
          break;
        case RouteKind::NotFound:
        case RouteKind::Tool:
          status = 404;
          ok = co_await sendPage(404, route.reason, route.head, keepAlive, bytes);
          break;
      }
      logRequest(method, route, status, bytes, start);
      if (!ok || !keepAlive || route.kind == RouteKind::MethodNotAllowed || route.kind == RouteKind::UriTooLong ||
          server_.stopping.load()) {
        break;
      }
    }
    co_await closeGracefully();
  }

  // Behind a trusted proxy: the request's client is the one the proxy names,
  // and holds one of that client's connection slots while it is served.
  // False, after a reply, when the client has too many.
  template <typename Request>
  asio::awaitable<bool> admitForwarded(const Request& req, const std::string& method, const Route& route,
                                       Clock::time_point start) {
    const std::string key = server_.clientKey(forwardedFor(req).value_or(peer_));
    client_ = key;
    if (connection_ && connectionKey_ == key) co_return true;
    connection_.reset();
    connection_ = server_.connectionLimiter->TryAcquire(key);
    connectionKey_ = key;
    if (connection_) co_return true;
    std::uint64_t bytes = 0;
    co_await sendPage(429, "来自你的连接太多，请稍后再试。", route.head, false, bytes);
    logRequest(method, route, 429, bytes, start);
    co_return false;
  }

  asio::awaitable<void> closeGracefully() {
    if (closed_) co_return;
    if constexpr (kIsTls<Stream>) {
      // The close_notify, bounded: a client that does not answer it is cut.
      deadlineAt_ = Clock::now() + std::chrono::seconds(1);
      co_await stream_.async_shutdown(kAwait);
    }
    closeSocket();
  }

  asio::awaitable<void> writeChunk(std::string_view text, bool& ok) {
    if (!ok || text.empty()) co_return;
    setDeadline(server_.options.writeTimeout);
    auto [ec, n] = co_await asio::async_write(stream_, bhttp::make_chunk(asio::buffer(text)), kAwait);
    clearDeadline();
    if (ec) ok = false;
  }

  asio::awaitable<void> tool(const Route& route, const std::string& method, Clock::time_point start,
                             std::string_view target, std::string_view fetchSite) {
    std::uint64_t bytes = 0;
    if (CheckToolRun(server_.guard, target, fetchSite) == ToolGate::Confirm) {
      // Runs nothing: an <img>, a fetch or a frame of another site ends
      // here, while a user who followed a link runs it with one click.
      co_await send(200, "text/html; charset=utf-8", ConfirmPage(route.tool, server_.guard.key), route.head, false,
                    bytes, bhttp::field::cache_control, "no-store");
      logRequest(method, route, 200, bytes, start);
      co_return;
    }
    if (auto refused = server_.policy.Check(*route.address)) {
      co_await sendPage(403, refused.message(), route.head, false, bytes);
      logRequest(method, route, 403, bytes, start);
      co_return;
    }
    bhttp::response<bhttp::empty_body> res{bhttp::status::ok, 11};
    addHeaders(res, "text/html; charset=utf-8");
    res.set(bhttp::field::cache_control, "no-store");
    res.set("X-Accel-Buffering", "no");
    res.chunked(true);
    res.keep_alive(false);
    if (route.head) {
      bhttp::response_serializer<bhttp::empty_body> sr{res};
      setDeadline(server_.options.writeTimeout);
      co_await bhttp::async_write_header(stream_, sr, kAwait);
      clearDeadline();
      logRequest(method, route, 200, 0, start);
      co_await closeGracefully();
      co_return;
    }
    auto slot = server_.limiter->TryAcquire(client_);
    if (!slot) {
      co_await sendPage(429, "同时运行的工具太多，请稍后再试。", false, false, bytes);
      logRequest(method, route, 429, bytes, start);
      co_return;
    }
    auto started = tools::ToolProcess::Start(tools::ToolArgv(route.tool, server_.options.selfExe));
    if (!started) {
      logText("pelkora-service: cannot start a tool: " + started.error().message());
      co_await sendPage(500, "无法启动工具。", false, false, bytes);
      logRequest(method, route, 500, bytes, start);
      co_return;
    }
    process_.emplace(std::move(started).value());
    pipe_.emplace(stream_.get_executor(), process_->ReleaseOutput());
    running_ = true;
    end_ = RunEnd::Finished;

    bool ok = true;
    {
      bhttp::response_serializer<bhttp::empty_body> sr{res};
      setDeadline(server_.options.writeTimeout);
      auto [ec, n] = co_await bhttp::async_write_header(stream_, sr, kAwait);
      clearDeadline();
      ok = !ec;
    }
    // Hops are located in the loaded data: one lookup each, no allocation.
    ToolPage page(route.tool, [db = server_.database](const Address16& a) { return db->LookupView(a); });
    const std::string head = page.Head();
    co_await writeChunk(head, ok);
    bytes += head.size();
    if (!ok) killChild();

    auto self = this->shared_from_this();
    runTimer_.expires_after(server_.options.runTimeout);
    asio::co_spawn(stream_.get_executor(), runBound(self), logException);
    asio::co_spawn(stream_.get_executor(), watchPeer(self), logException);

    std::string carry;
    std::size_t total = 0;
    std::vector<char> buf(16 * 1024);
    while (ok && running_ && !peerGone_) {
      auto [ec, n] = co_await pipe_->async_read_some(asio::buffer(buf), kAwait);
      if (ec) break;
      std::size_t take = n;
      if (total + n > server_.options.maxOutput) {
        take = server_.options.maxOutput - total;
        end_ = RunEnd::OutputCapped;
      }
      total += take;
      carry.append(buf.data(), take);
      std::string out;
      std::size_t from = 0;
      for (;;) {
        const std::size_t nl = carry.find('\n', from);
        if (nl == std::string::npos) break;
        std::string_view line(carry.data() + from, nl - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out += page.Line(line);
        from = nl + 1;
      }
      carry.erase(0, from);
      if (carry.size() >= kMaxLine) {
        out += page.Line(carry);
        carry.clear();
      }
      co_await writeChunk(out, ok);
      bytes += out.size();
      if (end_ == RunEnd::OutputCapped) break;
    }
    if (!carry.empty() && end_ != RunEnd::OutputCapped) {
      const std::string out = page.Line(carry);
      co_await writeChunk(out, ok);
      bytes += out.size();
    }
    running_ = false;
    if (process_ && !process_->Poll()) process_->Kill();
    process_.reset();
    pipe_.reset();
    runTimer_.cancel();
    if (peerGone_) ok = false;
    const std::string foot = page.Foot(end_);
    co_await writeChunk(foot, ok);
    bytes += foot.size();
    if (ok) {
      setDeadline(server_.options.writeTimeout);
      auto [ec, n] = co_await asio::async_write(stream_, bhttp::make_chunk_last(), kAwait);
      clearDeadline();
      ok = !ec;
    }
    logRequest(method, route, 200, bytes, start);
    // Ends the peer watch too.
    error_code ignored;
    socket().cancel(ignored);
    if (ok) co_await closeGracefully();
    closeSocket();
  }

  Server::Impl& server_;
  Stream stream_;
  asio::steady_timer deadline_;
  Clock::time_point deadlineAt_ = Clock::time_point::max();
  asio::steady_timer runTimer_;
  const Address16 peer_;
  const bool proxied_;
  std::string client_;  // the limiter's key of the current request's client
  std::optional<tools::RunLimiter::Slot> connection_;
  std::string connectionKey_;  // whose slot `connection_` is
  boost::beast::flat_buffer buffer_;
  std::string body_;  // the lookup reply being sent
  std::string out_;   // the whole reply being sent
  std::uint64_t id_ = 0;
  bool closed_ = false;
  bool idle_ = false;
  bool running_ = false;
  bool peerGone_ = false;
  RunEnd end_ = RunEnd::Finished;
  std::optional<tools::ToolProcess> process_;
  std::optional<asio::posix::stream_descriptor> pipe_;
};

}  // namespace

asio::awaitable<void> Server::Impl::acceptLoop() {
  asio::steady_timer backoff(control);
  for (;;) {
    auto& loop = *loops[nextLoop++ % loops.size()];
    auto [ec, socket] = co_await acceptor.async_accept(loop.get_executor(), kAwait);
    if (stopping.load() || ec == asio::error::operation_aborted) break;
    if (ec) {
      // Out of descriptors, most likely: let some close before trying again.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(kAwait);
      continue;
    }
    error_code ignored;
    if (connections.load() >= options.maxConnections) {
      socket.close(ignored);
      continue;
    }
    const Address16 peer = toAddress16(socket.remote_endpoint(ignored).address());
    const bool proxied = trustedProxy(peer);
    std::optional<tools::RunLimiter::Slot> slot;
    if (!proxied) {
      slot = connectionLimiter->TryAcquire(clientKey(peer));
      if (!slot) {
        socket.close(ignored);
        continue;
      }
    }
    connections.fetch_add(1);
    socket.set_option(tcp::no_delay(true), ignored);
#if PELKORA_SERVICE_TLS
    if (tls) {
      auto s = std::make_shared<Session<ssl::stream<tcp::socket>>>(
          *this, ssl::stream<tcp::socket>(std::move(socket), *tls), peer, proxied, std::move(slot));
      s->Begin();
      continue;
    }
#endif
    auto s = std::make_shared<Session<tcp::socket>>(*this, std::move(socket), peer, proxied, std::move(slot));
    s->Begin();
  }
}

asio::awaitable<void> Server::Impl::drain() {
  const auto hardAt = Clock::now() + options.drainTimeout;
  bool hard = false;
  while (connections.load() > 0) {
    if (!hard && Clock::now() >= hardAt) {
      hard = true;
      forEachSession([](SessionBase& s) { s.StopHard(); });
    } else if (hard && Clock::now() >= hardAt + std::chrono::milliseconds(500)) {
      break;
    }
    drainTimer.expires_after(std::chrono::milliseconds(10));
    co_await drainTimer.async_wait(kAwait);
  }
  for (auto& loop : loops) loop->stop();
}

void Server::Impl::beginStop() {
  asio::post(control, [this] {
    if (stopping.exchange(true)) return;
    error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
    if (lifeline) lifeline->close(ignored);
    forEachSession([](SessionBase& s) { s.StopSoft(); });
    asio::co_spawn(control, drain(), logException);
  });
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

pelkora::Result<std::unique_ptr<Server>> Server::Start(ServerOptions options,
                                                       std::shared_ptr<const data::Database> database,
                                                       tools::TargetPolicy policy,
                                                       std::shared_ptr<tools::RunLimiter> limiter,
                                                       StartFailure& failure) {
  failure = StartFailure::Other;
  unsigned threads = options.threads != 0 ? options.threads : std::thread::hardware_concurrency();
  if (threads == 0) threads = 1;
  auto impl = std::make_unique<Impl>(threads);
  impl->options = std::move(options);
  impl->database = std::move(database);
  impl->policy = std::move(policy);
  impl->limiter = std::move(limiter);
  impl->connectionLimiter =
      tools::RunLimiter::Make(std::numeric_limits<std::size_t>::max(), impl->options.maxConnectionsPerClient);
  impl->info.version = impl->options.version;
  impl->info.createdV4 = impl->database->CreatedV4();
  impl->info.createdV6 = impl->database->CreatedV6();
  impl->info.sources = impl->database->Sources();
  const ServerOptions& o = impl->options;

  if (o.certFile.empty() != o.keyFile.empty()) return pelkora::Error::Make("--cert and --key go together");
  if (o.personal && !IsLoopback(o.address)) {
    return pelkora::Error::Make("a personal service listens on a loopback address only (127.0.0.0/8 or ::1), not on " +
                                AddressText(o.address));
  }
  if (o.personal && !o.key.empty() && !ValidKey(o.key)) {
    return pelkora::Error::Make("the key must be " + std::to_string(kMinKeyLength) + " to " +
                                std::to_string(kMaxKeyLength) + " characters of A-Z, a-z, 0-9, - and _");
  }
  if (o.certFile.empty()) {
    if (!IsLoopback(o.address)) {
#if PELKORA_SERVICE_TLS
      return pelkora::Error::Make(
          "plain HTTP is served on a loopback address only (127.0.0.0/8 or ::1); give --cert and --key to listen "
          "on " +
          AddressText(o.address));
#else
      return pelkora::Error::Make(
          "this pelkora-service is built without TLS: it serves plain HTTP on a loopback address only "
          "(127.0.0.0/8 or ::1), not on " +
          AddressText(o.address));
#endif
    }
  } else {
#if PELKORA_SERVICE_TLS
    ssl::context ctx(ssl::context::tls_server);
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                                 SSL_OP_CIPHER_SERVER_PREFERENCE);
    // TLS 1.2: forward-secret AEAD suites only. TLS 1.3's own are all fine.
    SSL_CTX_set_cipher_list(ctx.native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20");
    error_code ec;
    ctx.use_certificate_chain_file(o.certFile, ec);
    if (ec) return pelkora::Error::Make("cannot use the certificate " + o.certFile + ": " + ec.message());
    ctx.use_private_key_file(o.keyFile, ssl::context::pem, ec);
    if (ec) return pelkora::Error::Make("cannot use the key " + o.keyFile + ": " + ec.message());
    if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
      return pelkora::Error::Make("the key " + o.keyFile + " does not match the certificate " + o.certFile);
    }
    impl->tls.emplace(std::move(ctx));
#else
    // Built for a machine's own use only (the macOS app's bundled service).
    return pelkora::Error::Make("this pelkora-service is built without TLS: it serves plain HTTP on a loopback "
                                "address only, and takes no --cert or --key");
#endif
  }

  const tcp::endpoint endpoint = toEndpoint(o.address, o.port);
  const std::string where = (endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                                        : endpoint.address().to_string()) +
                            ":" + std::to_string(o.port);
  error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (ec == asio::error::address_in_use) {
    failure = StartFailure::AddressInUse;
    return pelkora::Error::Make("the address " + where + " is in use");
  }
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return pelkora::Error::Make("cannot listen on " + where + ": " + ec.message());

  if (o.lifelineFd >= 0) {
    impl->lifeline.emplace(impl->control);
    impl->lifeline->assign(o.lifelineFd, ec);
    if (ec) return pelkora::Error::Make("cannot watch the lifeline descriptor: " + ec.message());
  }
  impl->signals.add(SIGTERM, ec);
  if (!ec) impl->signals.add(SIGINT, ec);
  if (ec) return pelkora::Error::Make("cannot handle signals: " + ec.message());
  impl->guard.personal = o.personal;
#if PELKORA_SERVICE_TLS
  impl->guard.tls = impl->tls.has_value();
#else
  impl->guard.tls = false;
#endif
  impl->guard.port = impl->acceptor.local_endpoint(ec).port();
  if (o.personal) impl->guard.key = o.key.empty() ? NewKey() : o.key;
  failure = StartFailure::None;
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::Port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

void Server::Stop() { impl_->beginStop(); }

void Server::Run() {
  Impl& s = *impl_;
  s.signals.async_wait([&s](const error_code& ec, int) {
    if (!ec) s.beginStop();
  });
  if (s.lifeline) {
    asio::co_spawn(
        s.control,
        [&s]() -> asio::awaitable<void> {
          char buf[64];
          for (;;) {
            auto [ec, n] = co_await s.lifeline->async_read_some(asio::buffer(buf), kAwait);
            if (ec) break;
          }
          s.beginStop();
        },
        logException);
  }
  asio::co_spawn(s.control, s.acceptLoop(), logException);

  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.loops.size(); ++i) threads.emplace_back([&s, i] { s.loops[i]->run(); });
  s.loops[0]->run();
  for (auto& t : threads) t.join();
}

}  // namespace service::http
