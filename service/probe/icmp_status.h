// SPDX-License-Identifier: Apache-2.0
// What a Windows ICMP API reply status (IcmpSendEcho2, Icmp6SendEcho2)
// says about a probe. The statuses are the system's IP_* numbers; the API
// has already matched the reply to the probe it answers. The rule is
// portable so that it is tested everywhere; probe_windows.cpp calls it.
#pragma once

#include <cstdint>
#include <optional>

#include "service/probe/probe.h"

namespace service::probe {

// The statuses that come from the network (ipexport.h's values).
inline constexpr std::uint32_t kIpSuccess = 0;
inline constexpr std::uint32_t kIpStatusBase = 11000;
inline constexpr std::uint32_t kIpDestNetUnreachable = kIpStatusBase + 2;   // v6: no route
inline constexpr std::uint32_t kIpDestHostUnreachable = kIpStatusBase + 3;  // v6: address unreachable
inline constexpr std::uint32_t kIpDestProtUnreachable = kIpStatusBase + 4;  // v6: prohibited
inline constexpr std::uint32_t kIpDestPortUnreachable = kIpStatusBase + 5;
inline constexpr std::uint32_t kIpPacketTooBig = kIpStatusBase + 9;
inline constexpr std::uint32_t kIpReqTimedOut = kIpStatusBase + 10;
inline constexpr std::uint32_t kIpTtlExpiredTransit = kIpStatusBase + 13;
inline constexpr std::uint32_t kIpTtlExpiredReassem = kIpStatusBase + 14;
inline constexpr std::uint32_t kIpParamProblem = kIpStatusBase + 15;
inline constexpr std::uint32_t kIpSourceQuench = kIpStatusBase + 16;
inline constexpr std::uint32_t kIpDestUnreachable = kIpStatusBase + 40;  // some other code

struct StatusMeaning {
  AnswerKind kind = AnswerKind::Other;
  int type = 0, code = 0;  // the ICMP (ICMPv6) message the status stands for; code -1: not told
};

// The answer a reply with `status` is; nullopt where nothing answered (the
// request timed out) or the status is this machine's own failure (no
// resources, a bad request, ...), which is no word from the network.
std::optional<StatusMeaning> IcmpStatusMeaning(std::uint32_t status, bool ipv6);

}  // namespace service::probe
