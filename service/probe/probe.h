// SPDX-License-Identifier: Apache-2.0
// Route probes of our own: each probe goes out with its own hop limit and
// its own identifier, and each answer is matched to the one probe it
// answers, so that a hop's sent and received counts are exact and neither
// another run nor a router's rate limit can mix them.
//
// This header holds what a run is asked for and the seam to the system's
// sockets (ProbeTransport). The rules (prober.h) are portable and tested
// with a transport of the tests' own; each platform gives a transport:
// Linux one socket per probe, its errors read from the socket's error
// queue (probe_linux.cpp); Windows one ICMP API request per probe, ICMP
// only (probe_windows.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "common/error.h"

namespace service::probe {

using Clock = std::chrono::steady_clock;

enum class ProbeProtocol {
  Icmp,  // echo requests
  Udp,   // datagrams to an unused port: the target answers port unreachable
  Tcp,   // connection attempts to a port: the target answers SYN-ACK or RST
};

// "icmp", "udp", "tcp"; nullopt for any other text.
std::optional<ProbeProtocol> ParseProbeProtocol(std::string_view text);
std::string_view ProbeProtocolName(ProbeProtocol protocol);

inline constexpr int kMaxHops = 30;
inline constexpr int kMaxProbesPerHop = 3;
inline constexpr int kMaxRounds = 100;
inline constexpr std::chrono::milliseconds kMinInterval{1000};
inline constexpr std::chrono::milliseconds kMaxInterval{10000};

// A plain decimal in [low, high], without sign, space or leading zero;
// nullopt otherwise.
std::optional<int> ParseBounded(std::string_view text, int low, int high);

// What one answer says.
enum class AnswerKind {
  TimeExceeded,  // a router on the way: the hop limit ran out there
  Reached,       // the target's own answer: echo reply, port unreachable, SYN-ACK or RST
  Unreachable,   // destination unreachable (other than the target's port unreachable)
  Other,         // another ICMP error (parameter problem, ...)
};

struct Answer {
  std::uint32_t probe = 0;  // the probe's identifier, as given to Send
  AnswerKind kind = AnswerKind::TimeExceeded;
  pelkora::Address16 from{};  // who answered
  double ms = 0;              // the round trip
  int type = 0, code = 0;     // ICMP (ICMPv6) type and code, where one came; code -1: not told
  // The answer's own TTL (hop limit) as it arrived, where the system tells it.
  std::optional<int> ttl;
  // The next hop's MTU that a "fragmentation needed" or "packet too big"
  // names, where the system tells it.
  std::optional<int> mtu;
};

// The seam to the system. One transport serves one run towards one target
// with one protocol; it is used from one thread.
class ProbeTransport {
 public:
  virtual ~ProbeTransport() = default;
  virtual Clock::time_point Now() const = 0;
  // Sends probe `id` (new each time) with hop limit `ttl`. An error: it did
  // not go out (the run says why, once).
  virtual pelkora::Error Send(std::uint32_t id, int ttl) = 0;
  // Waits until `until` at the latest for answers; returns those that came
  // (possibly none, possibly for probes already forgotten).
  virtual std::vector<Answer> Wait(Clock::time_point until) = 0;
  // Probe `id` waits no longer: whatever answers it later is not taken.
  virtual void Forget(std::uint32_t id) = 0;
};

// An echo request's payload: the probe's identifier and a mark in its
// first 8 bytes, then bytes counting up from 8. An echo reply must carry it
// back whole.
inline constexpr std::size_t kMinEchoPayload = 8;
inline constexpr std::size_t kMaxEchoPayload = 1472;  // an IPv4 echo that fills a 1,500-byte MTU
std::vector<std::uint8_t> EchoPayload(std::uint32_t probe, std::size_t size);

struct TransportRequest {
  pelkora::Address16 target{};
  ProbeProtocol protocol = ProbeProtocol::Icmp;
  std::uint16_t port = 80;  // TCP
  // ICMP: each echo request's payload bytes, kMinEchoPayload to
  // kMaxEchoPayload (MakeTransport refuses others).
  std::size_t payloadSize = 16;
};

// The platform's transport. Fails where the platform has none, or the
// protocol is not open to this user (ICMP datagram sockets outside
// net.ipv4.ping_group_range) or not offered here (UDP and TCP on Windows).
pelkora::Result<std::unique_ptr<ProbeTransport>> MakeTransport(const TransportRequest& request);

}  // namespace service::probe
