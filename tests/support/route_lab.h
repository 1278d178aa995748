// SPDX-License-Identifier: Apache-2.0
// A route of several hops for tests, made of network namespaces (root
// only): a client, a chain of forwarding routers and a target, joined by
// veth pairs, in both families. Each router answers from the public-looking
// address given for it; one may drop part of what it forwards (nftables),
// limit the ICMP errors it sends (the kernel's own rate limit), or send
// none at all; the target may be missing behind its last router. Nothing
// in the lab is joined to any namespace outside it, and Make checks that
// before it returns, and that an echo crosses the route in both families
// (the farthest answering node: the target, or the last router when the
// target is missing). The namespaces are removed with the object.
//
// Link i joins node i-1 (the client for i = 1) and node i: node i holds its
// address (hops[i-1]) in a /24 (IPv4) or /64 (IPv6), and node i-1 holds
// the same prefix's .254 (::fffe), or .253 (::fffd) when the hop's address
// is that. A router's ICMP errors to the client thus come from its address.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace pelkora::testing {

struct LabHop {
  std::string v4;  // the address the hop answers from
  std::string v6;
  // Of the packets it forwards, in both directions, this share is dropped
  // (nftables `numgen random mod 100 < N drop`); 0 drops nothing.
  int lossPercent = 0;
  // Its ICMP errors (time exceeded, unreachable) at most one per this many
  // milliseconds to a peer, after a burst (net.ipv4.icmp_ratelimit, and
  // net.ipv6.icmp.ratelimit at four times it, since the kernel divides the
  // IPv6 one by four for a peer reached through a /64; the kernel's default
  // is 1000 for both). Unset: no limit, so it answers every probe.
  std::optional<int> icmpRateLimitMs;
  // Sends no ICMP errors and no echo replies of its own; it still forwards.
  bool silent = false;
};

// The route: Telecom metro, 163, CN2, Lumen, and the target.
//   1 113.96.1.1   240e:1::1
//   2 202.97.94.1  240e:0:94::1
//   3 59.43.182.1  240e:0:182::1
//   4 4.69.1.1     2001:1900:1::1
//   5 67.215.1.1   2620:119:1::1   (the target)
std::vector<LabHop> DefaultLabHops();

enum class LabTarget {
  Answers,  // the target is there
  NoHost,   // its address is on no host: the last router's ARP or neighbour
            // discovery fails, and it answers host (address) unreachable
  NoRoute,  // the last router has an `unreachable` route for it
};

struct RouteLabOptions {
  std::vector<LabHop> hops = DefaultLabHops();  // the routers, then the target (at least two)
  LabTarget target = LabTarget::Answers;
};

class RouteLab {
 public:
  static Result<std::unique_ptr<RouteLab>> Make(const RouteLabOptions& options = {});
  ~RouteLab();
  RouteLab(const RouteLab&) = delete;
  RouteLab& operator=(const RouteLab&) = delete;

  // The number of hops, the target's included.
  int Hops() const { return static_cast<int>(hops_.size()); }
  const LabHop& Hop(int number) const { return hops_.at(static_cast<std::size_t>(number - 1)); }
  const std::string& TargetV4() const { return hops_.back().v4; }
  const std::string& TargetV6() const { return hops_.back().v6; }
  // The client's own addresses (on link 1).
  const std::string& ClientV4() const { return clientV4_; }
  const std::string& ClientV6() const { return clientV6_; }

  // The namespace's name: 0 is the client, 1.. the hops.
  const std::string& Namespace(int node) const { return names_.at(static_cast<std::size_t>(node)); }

  // `argv` run in node's namespace (through `ip netns exec`).
  std::vector<std::string> In(int node, const std::vector<std::string>& argv) const;
  // Runs `argv` in node's namespace to its end; its exit status, or -1.
  int Run(int node, const std::vector<std::string>& argv) const;

  // Moves the calling thread into the client's namespace: what it starts
  // afterwards (the service, a client socket, mtr) runs there. The
  // destructor moves it back.
  Error EnterClient();
  void LeaveClient();

 private:
  RouteLab() = default;
  Error build(const RouteLabOptions& options);
  Error checkClosed() const;
  Error waitReady(const RouteLabOptions& options) const;

  std::vector<LabHop> hops_;
  std::vector<std::string> names_;
  std::string clientV4_, clientV6_;
  int home_ = -1;  // the thread's namespace before EnterClient
};

// Runs `argv` (searched on PATH) to its end, its stdout in `out`; the exit
// status, or -1 when it did not start or was killed.
int RunCapture(const std::vector<std::string>& argv, std::string& out);

}  // namespace pelkora::testing
