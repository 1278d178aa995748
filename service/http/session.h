// SPDX-License-Identifier: Apache-2.0
// A connection, from its first byte to its close: reads each request within
// its deadline, asks the pure phases what to do (routes.h, client.h,
// reply.h, admit.h) and writes the answer, or streams a tool's run
// (tool_stream.h). Internal to the server; the only part, with server.cpp
// and tool_stream.cpp, that does network I/O.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/tcp.hpp>
#if PELKORA_SERVICE_TLS
#include <boost/asio/ssl/stream.hpp>
#endif

#include "address/address.h"
#include "service/data/database.h"
#include "service/dns/names.h"
#include "service/dns/resolver.h"
#include "service/http/client.h"
#include "service/http/connection_slots.h"
#include "service/http/guard.h"
#include "service/http/json_replies.h"
#include "service/http/server.h"
#include "service/kernel/peer_owner.h"
#include "service/tools/limiter.h"
#include "service/tools/target_policy.h"

namespace service::http {

class SessionBase {
 public:
  virtual ~SessionBase() = default;
  // Both are posted to the session's own loop.
  virtual void StopSoft() = 0;  // close if idle, cut a tool run, no keep-alive
  virtual void StopHard() = 0;  // close now
  // Posted too: closes it, its slot being given to a new connection (see
  // ConnectionSlots); it has been chosen because it waits for a request or
  // is slow to send one.
  virtual void GiveWay() = 0;
  // Posted: serves the connection with `slot`, or closes it when null.
  virtual void Start(std::unique_ptr<ConnectionSlots::Slot> slot) = 0;
};

// What every session shares, owned by the server.
struct ServiceState {
  ServerOptions options;
  std::shared_ptr<const data::Database> database;
  tools::TargetPolicy policy;
  std::shared_ptr<tools::RunLimiter> limiter;
  std::unique_ptr<ClientSlots> clients;
  std::shared_ptr<ConnectionSlots> slots;  // all connections, and a personal service's per client
  // A personal service where peers' owners can be learnt: only `ownUser`'s
  // connections are served. Null otherwise.
  std::unique_ptr<kernel::PeerOwners> peerOwners;
  kernel::UserId ownUser{};
  Guard guard;
  VersionInfo info;
  // Host names and routers' names. The resolver is owned here alone (the
  // cache asks it through a weak pointer), so that it stops on the thread
  // that ends the service, never on its own.
  std::shared_ptr<dns::Resolver> resolver;
  std::shared_ptr<dns::ReverseNames> names;

  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopping{false};

  std::uint64_t AddSession(const std::shared_ptr<SessionBase>& s);
  void RemoveSession(std::uint64_t id);
  // Calls `f` on each live session, outside the lock.
  template <typename F>
  void ForEachSession(F f) {
    std::vector<std::shared_ptr<SessionBase>> live;
    {
      std::lock_guard lock(mu);
      for (const auto& [id, weak] : sessions) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
      }
    }
    for (auto& s : live) f(*s);
  }

 private:
  std::mutex mu;
  std::map<std::uint64_t, std::weak_ptr<SessionBase>> sessions;  // guarded by mu
  std::uint64_t nextSession = 0;                                 // guarded by mu
};

// The session of an accepted connection, which serves it from Start() until
// it closes. `connections` has been counted for it; `hold` is its client's
// connection slot (see ClientSlots). The slot Start() gives it is its place
// among all connections (see ConnectionSlots), which it keeps told whether it
// waits for a request, reads one or is answered.
std::shared_ptr<SessionBase> MakeSession(ServiceState& state, boost::asio::ip::tcp::socket socket,
                                         const pelkora::Address16& peer, ClientSlots::Hold hold);
#if PELKORA_SERVICE_TLS
std::shared_ptr<SessionBase> MakeSession(ServiceState& state,
                                         boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream,
                                         const pelkora::Address16& peer, ClientSlots::Hold hold);
#endif

}  // namespace service::http
