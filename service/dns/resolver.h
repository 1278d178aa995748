// SPDX-License-Identifier: Apache-2.0
// DNS lookups for the service, never on an event loop: one c-ares channel
// driven by a thread that the resolver owns (resolver.cpp), or on Windows
// the system's DNS API on worker threads it owns (resolver_windows.cpp).
// Callers hand it a question and a function; the function is called on a
// thread of the resolver's once the answer, a failure or the deadline has
// come, and must only hand the answer over (under a lock of its own) and
// return.
//
// Every question has a deadline: `timeout` per try, `tries` tries per
// server. At most `maxPending` questions are open at once; past that a
// question is refused at once, so a flood of names cannot queue without
// bound.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "common/error.h"

namespace service::dns {

struct ResolverOptions {
  // The servers to ask: "ADDR", "ADDR:PORT" or "[IPv6]:PORT". None: the
  // system's (resolv.conf). Windows: IPv4 ones on port 53 only; Start
  // refuses others.
  std::vector<std::string> servers;
  std::chrono::milliseconds timeout{1000};
  int tries = 1;
  std::size_t maxPending = 256;
};

// A server text as --dns-server takes it; nullopt when it is none.
struct Server {
  pelkora::Address16 address{};
  std::uint16_t port = 53;
};
std::optional<Server> ParseServer(std::string_view text);

struct ReverseAnswer {
  enum class Kind {
    Name,    // `name` holds the answer, as the server sent it
    NoName,  // the server says the address has no name
    Failed,  // no answer in time, a refused or broken one, or too many open questions
  };
  Kind kind = Kind::Failed;
  std::string name;
};

struct ForwardAnswer {
  enum class Kind {
    Addresses,   // `addresses` holds them, in the server's order (IPv4 ones IPv4-mapped)
    NoSuchName,  // the name does not exist, or has no address of the family asked for
    Failed,      // no answer in time, a refused or broken one, or too many open questions
  };
  Kind kind = Kind::Failed;
  std::vector<pelkora::Address16> addresses;
  std::string why;  // Failed: what the resolver said, for the log
};

class Resolver {
 public:
  static pelkora::Result<std::shared_ptr<Resolver>> Start(const ResolverOptions& options);
  // Stops its threads (on Windows after a system call in progress has
  // returned); questions still open are dropped without a call.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  using ReverseDone = std::function<void(ReverseAnswer)>;
  using ForwardDone = std::function<void(ForwardAnswer)>;

  // Thread-safe. `done` is called exactly once, on the resolver's thread
  // (or at once, on the caller's, when the question is refused), unless the
  // resolver stops first.
  void Reverse(const pelkora::Address16& address, ReverseDone done);
  // The addresses of `name` (A, or AAAA when `ipv6`).
  void Forward(std::string name, bool ipv6, ForwardDone done);

  struct Impl;

 private:
  explicit Resolver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace service::dns
