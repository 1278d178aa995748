// SPDX-License-Identifier: Apache-2.0
#include "service/http/session.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#if PELKORA_SERVICE_TLS
#include <boost/asio/ssl.hpp>
#endif
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/range/iterator_range.hpp>

#include "service/http/admit.h"
#include "service/http/deadline.h"
#include "service/http/framing.h"
#include "service/http/headers.h"
#include "service/http/log.h"
#include "service/http/names.h"
#include "service/http/reply.h"
#include "service/http/routes.h"
#include "service/http/target_text.h"
#include "service/http/tool_stream.h"
#include "service/tools/process.h"
#include "service/tools/tools.h"

namespace service::http {

std::uint64_t ServiceState::AddSession(const std::shared_ptr<SessionBase>& s) {
  std::lock_guard lock(mu);
  const std::uint64_t id = nextSession++;
  sessions[id] = s;
  return id;
}

void ServiceState::RemoveSession(std::uint64_t id) {
  std::lock_guard lock(mu);
  sessions.erase(id);
}

namespace {

namespace asio = boost::asio;
#if PELKORA_SERVICE_TLS
namespace ssl = boost::asio::ssl;
#endif
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using pelkora::Address16;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 8 * 1024;
// Only POST /api/ips reads a body: room for its list.
constexpr std::size_t kBodyLimit = kMaxListBody;
// What a connection's read buffer may hold. The parser stops at the header
// limit within it; a chunk-size line (with its extensions) or a trailer
// section that does not fit ends the request with 400.
constexpr std::size_t kBufferLimit = 16 * 1024;

template <typename Request, typename Name>
std::string_view value(const Request& req, Name name) {
  const auto v = req[name];
  return std::string_view(v.data(), v.size());
}

// One header's value; nothing when it is absent or repeated.
template <typename Request, typename Name>
std::optional<std::string_view> single(const Request& req, Name name) {
  if (req.count(name) != 1) return std::nullopt;
  return value(req, name);
}

// The value of the request's last X-Forwarded-For field; "" for none.
template <typename Request>
std::string_view lastForwardedFor(const Request& req) {
  std::string_view last;
  for (const auto& field : boost::make_iterator_range(req.equal_range("X-Forwarded-For"))) {
    last = std::string_view(field.value().data(), field.value().size());
  }
  return last;
}

// Whether the request's body can be framed as its header section says
// (framing.h).
template <typename Request>
Framing framingOf(const Request& req) {
  std::vector<std::string_view> transferEncoding;
  for (const auto& field : boost::make_iterator_range(req.equal_range(bhttp::field::transfer_encoding))) {
    transferEncoding.emplace_back(field.value().data(), field.value().size());
  }
  return CheckFraming(transferEncoding, req.count(bhttp::field::content_length) != 0);
}

template <typename Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, tcp::socket>;

template <typename Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(ServiceState& state, Stream stream, const Address16& peer, ClientSlots::Hold hold)
      : state_(state),
        stream_(std::move(stream)),
        watchdogTimer_(stream_.get_executor()),
        peer_(peer),
        proxied_(state.clients->IsProxy(peer)),
        client_(state.clients->Key(peer)),
        hold_(std::move(hold)) {}

  ~Session() override {
    if (tool_) tool_->Kill();
    if (registered_) state_.RemoveSession(id_);
    state_.connections.fetch_sub(1);
  }

  void Register() {
    id_ = state_.AddSession(this->shared_from_this());
    registered_ = true;
  }

  void Start(std::unique_ptr<ConnectionSlots::Slot> slot) override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this(), slot = std::move(slot)]() mutable {
      if (!slot) {
        self->closeSocket();
        return;
      }
      self->begin(std::move(slot));
    });
  }

 private:
  void begin(std::unique_ptr<ConnectionSlots::Slot> slot) {
    slot_ = std::move(slot);
    // Closed while it waited for its slot (a stop, or it was chosen to
    // give way before it began): the slot goes on at once.
    if (closed_) {
      slot_->Closed();
      return;
    }
    auto self = this->shared_from_this();
    // Before the watchdog first looks.
    deadline_.Set(state_.options.headerTimeout);
    asio::co_spawn(stream_.get_executor(), watchdog(self), LogException);
    asio::co_spawn(stream_.get_executor(), serve(self), LogException);
  }

 public:
  void StopSoft() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->idle_) self->closeSocket();
      if (self->tool_) self->tool_->Stop();
    });
  }
  void StopHard() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (self->tool_) self->tool_->Kill();
      self->closeSocket();
    });
  }
  void GiveWay() override {
    // Chosen while it waited for a request or was slow to send its head:
    // its slot has been marked, so that it can no longer go on to be
    // answered, and goes on when it has closed.
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] { self->closeSocket(); });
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
    watchdogTimer_.cancel();
    // Really closed: only now does the connection lose its place.
    if (slot_) slot_->Closed();
  }

  // Closes the connection once the current deadline has passed.
  asio::awaitable<void> watchdog(Self /*keeps the session alive*/) {
    while (!closed_) {
      const auto now = Clock::now();
      if (now >= deadline_.at) {
        closeSocket();
        break;
      }
      watchdogTimer_.expires_at(std::min(deadline_.at, now + std::chrono::seconds(1)));
      co_await watchdogTimer_.async_wait(kAwait);
    }
  }

  // Sends a whole reply whose body is in `body`; false when the connection
  // failed. The head and body go out in one write from a buffer the session
  // keeps, so a reply allocates nothing once the buffer has grown.
  asio::awaitable<bool> send(const Reply& reply, std::string_view body, bool keepAlive, std::uint64_t& bytes) {
    out_.clear();
    AppendResponseHead(out_, reply, body.size(), keepAlive, kIsTls<Stream>);
    if (!reply.head) out_ += body;
    bytes = reply.head ? 0 : body.size();
    deadline_.Set(state_.options.writeTimeout);
    auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(out_), kAwait);
    deadline_.Clear();
    co_return !ec;
  }

  // Sends a reply after which the connection closes, and logs it.
  asio::awaitable<void> sendLast(const Reply& reply, std::string_view method, const Route& route,
                                 Clock::time_point start) {
    std::uint64_t bytes = 0;
    co_await send(reply, body_, false, bytes);
    logRequest(method, route, reply.status, bytes, start);
  }

  void logRequest(std::string_view method, const Route& route, int status, std::uint64_t bytes,
                  Clock::time_point start) {
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    LogText(LogLine(method, WithoutKey(state_.options.logAddresses ? route.fullLogPath : route.logPath), status, bytes,
                    took));
  }

  // Reads requests and answers them, one at a time, until the connection
  // ends or a reply closes it.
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
        if (state_.stopping.load()) break;
        idle_ = true;
        if (!first) {
          slot_->Quiet();
          deadline_.Set(state_.options.idleTimeout);
        }
        auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), kAwait);
        if (ec) break;
        buffer_.commit(n);
      }
      idle_ = false;
      if (!slot_->Reading()) {
        // It has given way to a new connection.
        closeSocket();
        break;
      }
      // Whatever the buffer holds already (a pipelined request's start, say),
      // the rest of the header has the header time.
      if (!first) deadline_.Set(state_.options.headerTimeout);
      first = false;
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(kHeaderLimit);
      parser.body_limit(kBodyLimit);
      auto [ec, n] = co_await bhttp::async_read_header(stream_, buffer_, parser, kAwait);
      if (!ec) {
        // Only a framing every reader agrees on: anything else could hide a
        // request inside the body. Nothing past it is read.
        if (const Framing framing = framingOf(parser.get()); framing != Framing::Ok) {
          deadline_.Clear();
          Route none;
          none.logPath = "-";
          co_await sendLast(framing == Framing::NotImplemented
                                ? ErrorReply(501, "不支持请求使用的传输编码。", false, true, body_)
                                : ErrorReply(400, "请求的格式不对。", false, true, body_),
                            "-", none, Clock::now());
          break;
        }
        // Only the header section counts: a chunked body's trailer fields
        // are read with it and then dropped, so that none of them can stand
        // for a header (Host, X-Forwarded-For, Sec-Fetch-Site, ...).
        if (!parser.is_done()) {
          std::optional<bhttp::request_header<>> header;
          if (parser.chunked()) header.emplace(parser.get().base());
          std::tie(ec, n) = co_await bhttp::async_read(stream_, buffer_, parser, kAwait);
          if (!ec && header) parser.get().base() = std::move(*header);
        }
      }
      const auto start = Clock::now();
      deadline_.Clear();
      if (ec) {
        if (ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message && !closed_) {
          const int status = ec == bhttp::error::header_limit ? 431 : ec == bhttp::error::body_limit ? 413 : 400;
          Route none;
          none.logPath = "-";
          co_await sendLast(ErrorReply(status, "请求的格式不对。", false, true, body_), "-", none, start);
        }
        break;
      }
      if (!slot_->Answering()) {
        // It was slow to send its request, and has given way.
        closeSocket();
        break;
      }
      if (!(co_await answer(parser.get(), start))) break;
    }
    co_await closeGracefully();
  }

  // Answers one request; false when the connection is to close after it.
  template <typename Request>
  asio::awaitable<bool> answer(const Request& req, Clock::time_point start) {
    const Route route = Resolve(req.method_string(), req.target(), req.body(), tools::BoundsFor(state_.guard.personal));
    const std::string method(req.method_string());
    if (!HostAllowed(state_.guard, single(req, bhttp::field::host))) {
      // A page that rebinds its own name to this address gets nothing.
      co_await sendLast(
          ErrorReply(421, "这个服务只回答以 127.0.0.1、[::1] 或 localhost 访问的请求。", route.head, true, body_),
          method, route, start);
      co_return false;
    }
    if (proxied_) {
      // Behind a trusted proxy: the request's client is the one the proxy
      // names, and holds one of that client's connection slots while it is
      // served.
      client_ = state_.clients->Key(ForwardedClient(lastForwardedFor(req)).value_or(peer_));
      if (!state_.clients->Claim(hold_, client_)) {
        co_await sendLast(ErrorReply(429, "来自你的连接太多，请稍后再试。", route.head, true, body_), method, route,
                          start);
        co_return false;
      }
    }
    const auto target = req.target();
    const std::string_view targetText(target.data(), target.size());
    std::vector<std::string_view> fetchSite;
    for (const auto& field : boost::make_iterator_range(req.equal_range("Sec-Fetch-Site"))) {
      fetchSite.emplace_back(field.value().data(), field.value().size());
    }
    if (route.kind == RouteKind::Tool) {
      co_await tool(route, method, start, targetText, fetchSite);
      co_return false;
    }
    std::optional<Route> named;
    if (route.kind == RouteKind::Index && !route.hostName.empty() &&
        CheckToolRun(state_.guard, targetText, fetchSite) == ToolGate::Confirm) {
      // A personal service asks DNS only for its own pages (their search
      // box carries the key), never for another site's.
      named.emplace(route);
      named->nameProblem = "主机名只在本服务自己的页面上解析：请按“查询”再查一次。";
    } else if (route.kind == RouteKind::Index && !route.hostName.empty()) {
      // An IPv4 address when the name has one, else an IPv6 one.
      named.emplace(route);
      // (Each answer in a variable of its own: GCC 12 mishandles
      // temporaries that live across a co_await.)
      const auto answer4 = co_await resolveName(route.hostName, false);
      NameChoice choice = ChooseAddress(route.hostName, false, answer4);
      if (!choice.address) {
        const auto answer6 = co_await resolveName(route.hostName, true);
        NameChoice v6 = ChooseAddress(route.hostName, true, answer6);
        if (v6.address || choice.status == 502) choice = std::move(v6);
      }
      if (!choice.address) {
        named->nameProblem = choice.reason;
      } else if (const auto refused = state_.policy.Check(*choice.address)) {
        // As on the tool pages: a public service does not tell anyone the
        // addresses its own resolver gives for its own networks.
        named->nameProblem = "主机名 " + route.hostName + " 的地址不能探测：" + refused.message();
      } else {
        named->address = choice.address;
        named->query = pelkora::AddressText(*choice.address);
      }
    }
    const Reply reply =
        Respond(named ? *named : route, ReplyContext{*state_.database, state_.info, state_.guard}, body_);
    const bool keepAlive = req.keep_alive() && !state_.stopping.load() && !reply.close;
    std::uint64_t bytes = 0;
    const bool ok = co_await send(reply, body_, keepAlive, bytes);
    logRequest(method, route, reply.status, bytes, start);
    // The request has ended: a proxy's idle connection holds no client's
    // slot, or that client's next request on another one could be refused.
    if (proxied_) hold_ = ClientSlots::Hold{};
    co_return ok&& keepAlive && !state_.stopping.load();
  }

  asio::awaitable<void> closeGracefully() {
    if (closed_) co_return;
    if constexpr (kIsTls<Stream>) {
      // The close_notify, bounded: a client that does not answer it is cut.
      deadline_.at = Clock::now() + std::chrono::seconds(1);
      co_await stream_.async_shutdown(kAwait);
    }
    closeSocket();
  }

  // The addresses of `name` (A, or AAAA for `ipv6`), asked of the
  // resolver's own thread; nullopt when no answer came in time. The loop
  // looks for the answer now and then and goes on serving meanwhile.
  asio::awaitable<std::optional<dns::ForwardAnswer>> resolveName(const std::string& name, bool ipv6) {
    struct Slot {
      std::mutex mu;
      std::optional<dns::ForwardAnswer> answer;  // guarded by mu
    };
    auto slot = std::make_shared<Slot>();
    if (!state_.resolver) co_return std::nullopt;
    state_.resolver->Forward(name, ipv6, [slot](dns::ForwardAnswer a) {
      std::lock_guard lock(slot->mu);
      slot->answer = std::move(a);
    });
    asio::steady_timer timer(stream_.get_executor());
    // c-ares ends each question within its own bound; this one is a backstop.
    const auto until = Clock::now() + std::chrono::seconds(5);
    for (auto step = std::chrono::milliseconds(1); Clock::now() < until && !closed_;
         step = std::min(step * 2, std::chrono::milliseconds(10))) {
      {
        std::lock_guard lock(slot->mu);
        if (slot->answer) {
          if (slot->answer->kind == dns::ForwardAnswer::Kind::Failed) {
            LogText("pelkora-service: cannot resolve a host name: " + slot->answer->why);
          }
          co_return std::move(slot->answer);
        }
      }
      timer.expires_after(step);
      co_await timer.async_wait(kAwait);
    }
    co_return std::nullopt;
  }

  // A tool page: admitted (admit.h), then streamed (tool_stream.h). The
  // connection closes after it. A host name is resolved once, after the
  // guard and before the target policy, which judges the address chosen;
  // the tool is given that address.
  asio::awaitable<void> tool(const Route& asked, const std::string& method, Clock::time_point start,
                             std::string_view target, std::span<const std::string_view> fetchSite) {
    std::optional<Route> named;
    if (!asked.hostName.empty()) {
      if (CheckToolRun(state_.guard, target, fetchSite) == ToolGate::Confirm) {
        const Admission confirm;
        const Reply reply = AdmissionReply(confirm, asked, state_.guard, body_);
        co_await sendLast(reply, method, asked, start);
        co_return;
      }
      const auto answer = co_await resolveName(asked.hostName, asked.tool.ipv6);
      const NameChoice choice = ChooseAddress(asked.hostName, asked.tool.ipv6, answer);
      if (!choice.address) {
        const Reply reply = ErrorReply(choice.status, choice.reason, asked.head, true, body_);
        co_await sendLast(reply, method, asked, start);
        co_return;
      }
      named.emplace(asked);
      named->address = choice.address;
      named->tool.address = pelkora::AddressText(*choice.address);
    }
    const Route& route = named ? *named : asked;
    Admission admission =
        Admit(state_.guard, state_.policy, *state_.limiter, ToolAsk{route, target, fetchSite, client_});
    if (admission.kind == Admission::Kind::Refused && named) {
      // The name's address is not said: a public service would tell its
      // own networks' names to anyone who asks.
      admission.reason = "主机名 " + route.hostName + " 的地址不能探测：" + admission.reason;
    }
    if (admission.kind != Admission::Kind::Run) {
      co_await sendLast(AdmissionReply(admission, route, state_.guard, body_), method, route, start);
      co_return;
    }
    if (route.head) {
      out_.clear();
      AppendStreamHead(out_, route.plainText ? kPlainTextType : kHtmlType, kIsTls<Stream>);
      deadline_.Set(state_.options.writeTimeout);
      co_await asio::async_write(stream_, asio::buffer(out_), kAwait);
      deadline_.Clear();
      logRequest(method, route, 200, 0, start);
      co_await closeGracefully();
      co_return;
    }
    auto started = tools::ToolProcess::Start(tools::ToolArgv(route.tool, state_.options.selfExe));
    if (!started) {
      LogText("pelkora-service: cannot start a tool: " + started.error().message());
      co_await sendLast(ErrorReply(500, "无法启动工具。", false, true, body_), method, route, start);
      co_return;
    }
    // The run's bound grows with the series it was asked for.
    const auto planned =
        std::chrono::ceil<std::chrono::seconds>(tools::PlannedTime(route.tool.tool, route.tool.options));
    const StreamLimits limits{state_.options.writeTimeout, state_.options.runTimeout + planned,
                              state_.options.maxOutput};
    tool_.emplace(stream_, deadline_, limits);
    // Hops are located in the loaded data: one lookup each, no allocation.
    ToolPageOptions pageOptions;
    pageOptions.plainText = route.plainText;
    pageOptions.bounds = tools::BoundsFor(state_.guard.personal);
    pageOptions.host = state_.options.reportHost;
    // Served only under a loopback Host, so only this machine's own pages
    // read it: the page's links to other tools may carry the key.
    if (state_.guard.personal) pageOptions.key = state_.guard.key;
    pageOptions.targetName = route.hostName;
    if (route.names && state_.names) {
      pageOptions.names =
          std::make_shared<RunNames>([names = state_.names](const Address16& a) { return names->Ask(a); });
    }
    ToolPage page(
        route.tool, [db = state_.database](const Address16& a) { return db->LookupView(a); }, std::move(pageOptions));
    const auto sent = co_await tool_->Run(std::move(started).value(), std::move(page), this->shared_from_this());
    logRequest(method, route, 200, sent.bytes, start);
    // Ends the peer watch too.
    error_code ignored;
    socket().cancel(ignored);
    if (sent.ok) co_await closeGracefully();
    closeSocket();
  }

  ServiceState& state_;
  Stream stream_;
  asio::steady_timer watchdogTimer_;
  Deadline deadline_;
  const Address16 peer_;
  const bool proxied_;
  std::string client_;  // the limiter's key of the current request's client
  ClientSlots::Hold hold_;
  std::unique_ptr<ConnectionSlots::Slot> slot_;  // set by Start
  // Holds what the parser has not consumed yet: a header section, a
  // chunk-size line with its extensions, a trailer section. Each must fit.
  boost::beast::flat_buffer buffer_{kBufferLimit};
  std::string body_;  // the reply body being sent
  std::string out_;   // the whole reply being sent
  std::uint64_t id_ = 0;
  bool registered_ = false;
  bool closed_ = false;
  bool idle_ = true;  // waits for a request: from the start (TLS handshake included) and between requests
  // Made for a tool run, and kept to the end: its watchers refer to it.
  std::optional<ToolStream<Stream>> tool_;
};

}  // namespace

std::shared_ptr<SessionBase> MakeSession(ServiceState& state, tcp::socket socket, const Address16& peer,
                                         ClientSlots::Hold hold) {
  auto s = std::make_shared<Session<tcp::socket>>(state, std::move(socket), peer, std::move(hold));
  s->Register();
  return s;
}

#if PELKORA_SERVICE_TLS
std::shared_ptr<SessionBase> MakeSession(ServiceState& state, ssl::stream<tcp::socket> stream, const Address16& peer,
                                         ClientSlots::Hold hold) {
  auto s = std::make_shared<Session<ssl::stream<tcp::socket>>>(state, std::move(stream), peer, std::move(hold));
  s->Register();
  return s;
}
#endif

}  // namespace service::http
