// SPDX-License-Identifier: Apache-2.0
#include "service/http/server.h"

#if PELKORA_SERVICE_TLS
#include <openssl/ssl.h>
#endif
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#if !defined(_WIN32)
#include <boost/asio/posix/stream_descriptor.hpp>
#endif
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#if PELKORA_SERVICE_TLS
#include <boost/asio/ssl.hpp>
#endif
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "service/http/client.h"
#include "service/http/guard.h"
#include "service/http/log.h"
#include "service/http/routes.h"
#include "service/http/session.h"

namespace service::http {
namespace {

namespace asio = boost::asio;
#if PELKORA_SERVICE_TLS
namespace ssl = boost::asio::ssl;
#endif
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using pelkora::Address16;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

tcp::endpoint toEndpoint(const Address16& a, std::uint16_t port) {
  sockaddr_storage ss;
  const socklen_t length = pelkora::ToSockaddr(a, port, ss);
  tcp::endpoint e;
  std::memcpy(e.data(), &ss, length);
  e.resize(length);
  return e;
}

}  // namespace

struct Server::Impl {
  ServiceState state;
#if PELKORA_SERVICE_TLS
  std::optional<ssl::context> tls;
#endif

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
#if !defined(_WIN32)
  // Windows: no lifeline descriptor (the command line refuses one).
  std::optional<asio::posix::stream_descriptor> lifeline;
#endif
  asio::steady_timer drainTimer{control};
  std::size_t nextLoop = 0;  // on the control loop only

  explicit Impl(unsigned threads) : loops(makeLoops(threads)), control(loops[0]->get_executor()) {
    for (auto& loop : loops) guards.push_back(asio::make_work_guard(*loop));
  }
  static std::vector<std::unique_ptr<asio::io_context>> makeLoops(unsigned n) {
    std::vector<std::unique_ptr<asio::io_context>> v;
    // Each loop runs on one thread and its sockets are used on it alone
    // (others only post to it), so a socket's operations need no lock;
    // registering a socket from the accepting loop keeps its lock.
    for (unsigned i = 0; i < n; ++i)
      v.push_back(std::make_unique<asio::io_context>(BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO));
    return v;
  }

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> drain();
  void beginStop();
};

asio::awaitable<void> Server::Impl::acceptLoop() {
  asio::steady_timer backoff(control);
  for (;;) {
    auto& loop = *loops[nextLoop++ % loops.size()];
    auto [ec, socket] = co_await acceptor.async_accept(loop.get_executor(), kAwait);
    if (state.stopping.load() || ec == asio::error::operation_aborted) break;
    if (ec) {
      // Out of descriptors, most likely: let some close before trying again.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(kAwait);
      continue;
    }
    error_code ignored;
    if (state.peerOwners) {
      // Another user of this machine gets nothing, not even the index
      // page (which carries the key): the key is kept from web pages, the
      // owner check from other users.
      const auto owner = state.peerOwners->OwnerOfPeer(socket.native_handle());
      if (!owner || owner.value() != state.ownUser) {
        LogText(owner
                    ? "pelkora-service: refused a connection of another user (" + kernel::UserText(owner.value()) + ")"
                    : "pelkora-service: refused a connection whose user is unknown: " + owner.error().message());
        socket.close(ignored);
        continue;
      }
    }
    const Address16 peer = pelkora::FromSockaddr(socket.remote_endpoint(ignored).data()).value_or(Address16{});
    // A personal service's clients are all its one user, so its per-client
    // cap is kept by the connection slots, where a quiet connection gives
    // way; a public one's by the client slots, where it does not.
    std::optional<ClientSlots::Hold> hold;
    if (state.options.personal) {
      hold.emplace();
    } else {
      hold = state.clients->Accept(peer);
    }
    if (!hold) {
      socket.close(ignored);
      continue;
    }
    state.connections.fetch_add(1);
    socket.set_option(tcp::no_delay(true), ignored);
    std::shared_ptr<SessionBase> session;
#if PELKORA_SERVICE_TLS
    if (tls) session = MakeSession(state, ssl::stream<tcp::socket>(std::move(socket), *tls), peer, std::move(*hold));
#endif
    if (!session) session = MakeSession(state, std::move(socket), peer, std::move(*hold));
    // The session starts once it has a slot: at once, or when a connection
    // that gives way to it has closed. Refused, it is dropped here, and its
    // socket closed. Until it has a slot or is turned away, no other
    // connection is accepted: they wait in the listen queue, in order.
    const std::weak_ptr<SessionBase> weak = session;
    auto decided = std::make_shared<std::atomic<bool>>(false);
    auto wake = std::make_shared<asio::steady_timer>(control);
    const bool asked = state.slots->Acquire(
        state.options.personal ? state.clients->Key(peer) : std::string(),
        [weak] {
          if (auto s = weak.lock()) s->GiveWay();
        },
        [this, session, decided, wake](std::unique_ptr<ConnectionSlots::Slot> slot) {
          session->Start(std::move(slot));
          decided->store(true);
          asio::post(control, [wake] { wake->cancel(); });
        });
    session.reset();
    // Nothing else runs on this loop between a look at `decided` and the
    // wait, so the wake posted by a grant on another thread finds the wait.
    // Meanwhile a slow starter may come to give way: asked again every
    // 100 ms (no timer runs while nobody waits).
    while (asked && !decided->load()) {
      wake->expires_after(std::chrono::milliseconds(100));
      co_await wake->async_wait(kAwait);
      if (!decided->load()) state.slots->Tick();
    }
  }
}

asio::awaitable<void> Server::Impl::drain() {
  const auto hardAt = Clock::now() + state.options.drainTimeout;
  bool hard = false;
  while (state.connections.load() > 0) {
    if (!hard && Clock::now() >= hardAt) {
      hard = true;
      state.ForEachSession([](SessionBase& s) { s.StopHard(); });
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
    if (state.stopping.exchange(true)) return;
    error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
#if !defined(_WIN32)
    if (lifeline) lifeline->close(ignored);
#endif
    state.slots->Close();
    state.ForEachSession([](SessionBase& s) { s.StopSoft(); });
    asio::co_spawn(control, drain(), LogException);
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
  ServiceState& state = impl->state;
  state.options = std::move(options);
  state.database = std::move(database);
  state.policy = std::move(policy);
  state.limiter = std::move(limiter);
  state.clients = std::make_unique<ClientSlots>(state.options.maxConnectionsPerClient, state.options.clientPrefixV4,
                                                state.options.clientPrefixV6, state.options.trustProxy);
  state.slots = ConnectionSlots::Make(state.options.maxConnections,
                                      state.options.personal ? state.options.maxConnectionsPerClient : 0);
  state.info.version = state.options.version;
  state.info.createdV4 = state.database->CreatedV4();
  state.info.createdV6 = state.database->CreatedV6();
  state.info.sources = state.database->Sources();
  const ServerOptions& o = state.options;
  dns::ResolverOptions ro;
  ro.servers = o.dnsServers;
  auto resolver = dns::Resolver::Start(ro);
  if (!resolver) return resolver.error();
  state.resolver = std::move(resolver).value();
  state.names = dns::ReverseNames::Make(
      [weak = std::weak_ptr<dns::Resolver>(state.resolver)](const Address16& a, dns::Resolver::ReverseDone done) {
        if (auto r = weak.lock()) {
          r->Reverse(a, std::move(done));
        } else {
          done(dns::ReverseAnswer{});
        }
      });

  if (o.certFile.empty() != o.keyFile.empty()) return pelkora::Error::Make("--cert and --key go together");
  if (o.personal && !pelkora::IsLoopback(o.address)) {
    return pelkora::Error::Make("a personal service listens on a loopback address only (127.0.0.0/8 or ::1), not on " +
                                pelkora::AddressText(o.address));
  }
  if (o.personal && !o.key.empty() && !ValidKey(o.key)) {
    return pelkora::Error::Make("the key must be " + std::to_string(kMinKeyLength) + " to " +
                                std::to_string(kMaxKeyLength) + " characters of A-Z, a-z, 0-9, - and _");
  }
  if (o.certFile.empty()) {
    if (!pelkora::IsLoopback(o.address)) {
#if PELKORA_SERVICE_TLS
      return pelkora::Error::Make(
          "plain HTTP is served on a loopback address only (127.0.0.0/8 or ::1); give --cert and --key to listen "
          "on " +
          pelkora::AddressText(o.address));
#else
      return pelkora::Error::Make(
          "this pelkora-service is built without TLS: it serves plain HTTP on a loopback address only "
          "(127.0.0.0/8 or ::1), not on " +
          pelkora::AddressText(o.address));
#endif
    }
  } else {
#if PELKORA_SERVICE_TLS
    ssl::context ctx(ssl::context::tls_server);
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_options(ctx.native_handle(),
                        SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_CIPHER_SERVER_PREFERENCE);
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
    return pelkora::Error::Make(
        "this pelkora-service is built without TLS: it serves plain HTTP on a loopback "
        "address only, and takes no --cert or --key");
#endif
  }

  const tcp::endpoint endpoint = toEndpoint(o.address, o.port);
  const std::string where =
      (endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]" : endpoint.address().to_string()) + ":" +
      std::to_string(o.port);
  error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
#if !defined(_WIN32)
  // A restart binds again at once, past the last run's connections in
  // TIME_WAIT. On Windows the same option lets a bind succeed beside another
  // program that listens on the port (the two then share it); without it, a
  // listener in the way is "in use" there.
  if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (ec == asio::error::address_in_use) {
    failure = StartFailure::AddressInUse;
    return pelkora::Error::Make("the address " + where + " is in use");
  }
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return pelkora::Error::Make("cannot listen on " + where + ": " + ec.message());

  if (o.lifelineFd >= 0) {
#if defined(_WIN32)
    return pelkora::Error::Make("a lifeline descriptor cannot be watched on Windows");
#else
    impl->lifeline.emplace(impl->control);
    impl->lifeline->assign(o.lifelineFd, ec);
    if (ec) return pelkora::Error::Make("cannot watch the lifeline descriptor: " + ec.message());
#endif
  }
  impl->signals.add(SIGTERM, ec);
  if (!ec) impl->signals.add(SIGINT, ec);
  if (ec) return pelkora::Error::Make("cannot handle signals: " + ec.message());
  state.guard.personal = o.personal;
#if PELKORA_SERVICE_TLS
  state.guard.tls = impl->tls.has_value();
#else
  state.guard.tls = false;
#endif
  state.guard.port = impl->acceptor.local_endpoint(ec).port();
  if (o.personal) state.guard.key = o.key.empty() ? NewKey() : o.key;
  if (o.personal) {
    auto owners = kernel::PeerOwners::Open();
    if (owners->Supported()) {
      state.peerOwners = std::move(owners);
      state.ownUser = kernel::OwnUser();
    } else {
      LogText("pelkora-service: cannot learn which user a connection comes from (" + owners->Why() +
              "); every local user's connections are served, and only the key guards the tools");
    }
  }
  failure = StartFailure::None;
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::Port() const {
  error_code ec;
  return impl_->acceptor.local_endpoint(ec).port();
}

// Returns without waiting; Run returns once the sessions have drained.
void Server::Stop() { impl_->beginStop(); }

void Server::Run() {
  Impl& s = *impl_;
  s.signals.async_wait([&s](const error_code& ec, int) {
    if (!ec) s.beginStop();
  });
#if !defined(_WIN32)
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
        LogException);
  }
#endif
  asio::co_spawn(s.control, s.acceptLoop(), LogException);

  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.loops.size(); ++i) threads.emplace_back([&s, i] { s.loops[i]->run(); });
  s.loops[0]->run();
  for (auto& t : threads) t.join();
}

}  // namespace service::http
