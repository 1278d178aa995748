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
  // Posted too: closes it if it waits for a request (its slot was given
  // to a new connection; see ConnectionSlots).
  virtual void CloseIfQuiet() = 0;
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

// Serves an accepted connection until it closes. `connections` has been
// counted for it; `hold` is its client's connection slot (see ClientSlots),
// `slot` its place among all connections (see ConnectionSlots), which it
// keeps told whether it waits for a request.
std::weak_ptr<SessionBase> StartSession(ServiceState& state, boost::asio::ip::tcp::socket socket,
                                        const pelkora::Address16& peer, ClientSlots::Hold hold,
                                        std::unique_ptr<ConnectionSlots::Slot> slot);
#if PELKORA_SERVICE_TLS
std::weak_ptr<SessionBase> StartSession(ServiceState& state,
                                        boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream,
                                        const pelkora::Address16& peer, ClientSlots::Hold hold,
                                        std::unique_ptr<ConnectionSlots::Slot> slot);
#endif

}  // namespace service::http
