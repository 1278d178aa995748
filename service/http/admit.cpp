// SPDX-License-Identifier: Apache-2.0
#include "service/http/admit.h"

namespace service::http {

Admission Admit(const Guard& guard, const tools::TargetPolicy& policy, tools::RunLimiter& limiter, const ToolAsk& ask) {
  Admission a;
  // An <img>, a fetch or a frame of another site ends here, while a user who
  // followed a link runs the tool with one click.
  if (CheckToolRun(guard, ask.target, ask.fetchSite) == ToolGate::Confirm) {
    a.kind = Admission::Kind::Confirm;
    return a;
  }
  if (!ask.route.address) {
    a.kind = Admission::Kind::Refused;
    a.status = 403;
    a.reason = "这不是一个IP地址。";
    return a;
  }
  if (const auto refused = policy.Check(*ask.route.address)) {
    a.kind = Admission::Kind::Refused;
    a.status = 403;
    a.reason = refused.message();
    return a;
  }
  if (!ask.route.head) {
    a.slot = limiter.TryAcquire(ask.client);
    if (!a.slot) {
      a.kind = Admission::Kind::Busy;
      a.status = 429;
      a.reason = "同时运行的工具太多，请稍后再试。";
      return a;
    }
  }
  a.kind = Admission::Kind::Run;
  return a;
}

}  // namespace service::http
