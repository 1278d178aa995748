// SPDX-License-Identifier: Apache-2.0
#include "service/probe/icmp_status.h"

namespace service::probe {

std::optional<StatusMeaning> IcmpStatusMeaning(std::uint32_t status, bool ipv6) {
  // ICMP and ICMPv6 type numbers.
  const int echoReply = ipv6 ? 129 : 0;
  const int unreachable = ipv6 ? 1 : 3;
  const int timeExceeded = ipv6 ? 3 : 11;
  const int paramProblem = ipv6 ? 4 : 12;
  switch (status) {
    case kIpSuccess: return StatusMeaning{AnswerKind::Reached, echoReply, 0};
    case kIpTtlExpiredTransit: return StatusMeaning{AnswerKind::TimeExceeded, timeExceeded, 0};
    case kIpTtlExpiredReassem: return StatusMeaning{AnswerKind::Other, timeExceeded, 1};
    case kIpDestNetUnreachable: return StatusMeaning{AnswerKind::Unreachable, unreachable, 0};
    case kIpDestHostUnreachable: return StatusMeaning{AnswerKind::Unreachable, unreachable, ipv6 ? 3 : 1};
    case kIpDestProtUnreachable: return StatusMeaning{AnswerKind::Unreachable, unreachable, ipv6 ? 1 : 2};
    case kIpDestPortUnreachable: return StatusMeaning{AnswerKind::Unreachable, unreachable, ipv6 ? 4 : 3};
    case kIpPacketTooBig:
      // IPv4: fragmentation needed (unreachable, code 4); IPv6: its own type.
      return ipv6 ? StatusMeaning{AnswerKind::Other, 2, 0} : StatusMeaning{AnswerKind::Unreachable, 3, 4};
    case kIpParamProblem: return StatusMeaning{AnswerKind::Other, paramProblem, 0};
    case kIpSourceQuench:
      if (ipv6) return std::nullopt;
      return StatusMeaning{AnswerKind::Other, 4, 0};
    case kIpDestUnreachable:
      // Unreachable with a code the API does not name: told as the type
      // alone, since its code is not known.
      return StatusMeaning{AnswerKind::Other, unreachable, -1};
    default: return std::nullopt;
  }
}

}  // namespace service::probe
