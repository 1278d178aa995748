// SPDX-License-Identifier: Apache-2.0
// The HTTP(S) server: it listens, and hands each connection to a session
// (session.h) on one of its event loops, one loop per thread. A request goes
// through the phases in their own files: routes.h (what it asks), guard.h
// (whether a personal service answers it), client.h (who it is from),
// reply.h (what it gets) and, for a tool page, admit.h (whether the tool
// runs) and tool_stream.h (the run). Every read has a deadline, so a slow or
// silent client holds only its own connection; at the connection cap a new
// connection takes the place of one that gives way (connection_slots.h), or
// is closed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "address/address.h"
#include "common/error.h"
#include "service/data/database.h"
#include "service/options/options.h"
#include "service/tools/limiter.h"
#include "service/tools/target_policy.h"

namespace service::http {

// The defaults of those set by a command-line option are the option table's
// (service/options/options.h).
struct ServerOptions {
  pelkora::Address16 address{};  // to listen on (IPv4-mapped for IPv4)
  std::uint16_t port = 0;        // 0: any free port
  // Both set: TLS 1.2 or newer. Both empty: plain HTTP, which Start refuses
  // unless `address` is loopback.
  std::string certFile;
  std::string keyFile;

  // A personal service: it listens on loopback, answers only requests that
  // name it by a loopback Host, and runs a tool only for a request that
  // carries `key` (see guard.h). A public one checks neither; its target
  // policy keeps the tools off private networks.
  bool personal = false;
  std::string key;  // for a personal service; empty: a fresh random one

  std::size_t maxConnections = options::NumberDefault("--max-connections");
  std::size_t maxConnectionsPerClient = options::NumberDefault("--max-connections-per-client");
  // A client is its address's /clientPrefixV4 or /clientPrefixV6.
  unsigned clientPrefixV4 = options::NumberDefault("--client-prefix-v4");
  unsigned clientPrefixV6 = options::NumberDefault("--client-prefix-v6");
  // Peers in these ranges are proxies: the client of a request from one is
  // the last address of its X-Forwarded-For (the peer when there is none).
  std::vector<pelkora::Cidr> trustProxy;
  std::chrono::seconds runTimeout{options::NumberDefault("--run-timeout")};
  std::size_t maxOutput = options::NumberDefault("--max-output");
  bool logAddresses = false;
  unsigned threads = 0;  // 0: one per core
  // The DNS servers asked for host names and routers' names ("ADDR",
  // "ADDR:PORT", "[IPv6]:PORT"); none: the system's, from resolv.conf.
  std::vector<std::string> dnsServers;

  // A whole request header, TLS handshake included.
  std::chrono::seconds headerTimeout{options::NumberDefault("--header-timeout")};
  std::chrono::seconds idleTimeout{30};   // between requests on a kept-alive connection
  std::chrono::seconds writeTimeout{30};  // each write to a client
  std::chrono::seconds drainTimeout{5};   // in-flight requests after a stop

  std::string version;  // shown on the index page and /api/version
  std::string selfExe;  // this program, for the tcping mode
  // The machine the tools run on, as the plain-text results name it.
  std::string reportHost;
  int lifelineFd = -1;  // EOF here stops the server, as SIGTERM does
};

class Server {
 public:
  enum class StartFailure { None, AddressInUse, Other };

  // Loads the TLS files and binds. On failure, `failure` says which kind.
  // A personal service must listen on loopback.
  static pelkora::Result<std::unique_ptr<Server>> Start(ServerOptions options,
                                                        std::shared_ptr<const data::Database> database,
                                                        tools::TargetPolicy policy,
                                                        std::shared_ptr<tools::RunLimiter> limiter,
                                                        StartFailure& failure);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port.
  std::uint16_t Port() const;

  // Serves until SIGTERM, SIGINT, the lifeline's EOF or Stop(); then stops
  // accepting, cuts tool runs, lets other requests finish within the drain
  // bound, and returns.
  void Run();
  // Thread-safe.
  void Stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace service::http
