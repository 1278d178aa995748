// SPDX-License-Identifier: Apache-2.0
// Lookups through a system call that blocks until the system's resolver
// answers or gives up (Windows' DnsQuery_W), kept to the resolver's
// contract (resolver.h):
//
//  - the calls run on a fixed number of worker threads, never on the
//    caller's; at most `maxPending` questions are open, past that one is
//    refused at once on the caller's thread;
//  - every question has its own deadline, kept here, not by the system: at
//    the deadline the caller gets Failed, whatever the call is doing; the
//    call's own answer, when it comes later, is dropped;
//  - every answer is handed over on one thread of its own (the dispatcher),
//    exactly once;
//  - the destructor stops every thread and joins it. A worker still inside
//    a call is waited for: the call touches only what the worker owns, and
//    the system ends it by its own timeouts. Questions still open are
//    dropped without a call.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "address/address.h"
#include "common/error.h"
#include "service/dns/resolver.h"

namespace service::dns {

// The blocking calls; both are called on the workers, several at once.
struct BlockingCalls {
  std::function<ReverseAnswer(const pelkora::Address16& address)> reverse;
  std::function<ForwardAnswer(const std::string& name, bool ipv6)> forward;
};

struct BlockingOptions {
  std::chrono::milliseconds deadline{1000};  // from the question to its answer
  std::size_t maxPending = 256;
  std::size_t workers = 16;  // calls in progress at once, at most
};

class BlockingLookups {
 public:
  static pelkora::Result<std::unique_ptr<BlockingLookups>> Start(BlockingCalls calls, const BlockingOptions& options);
  ~BlockingLookups();
  BlockingLookups(const BlockingLookups&) = delete;
  BlockingLookups& operator=(const BlockingLookups&) = delete;

  // Thread-safe; as Resolver::Reverse and Resolver::Forward.
  void Reverse(const pelkora::Address16& address, Resolver::ReverseDone done);
  void Forward(std::string name, bool ipv6, Resolver::ForwardDone done);

  struct State;

 private:
  explicit BlockingLookups(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace service::dns
