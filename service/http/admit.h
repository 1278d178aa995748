// SPDX-License-Identifier: Apache-2.0
// Whether a tool page may run: the one place that decides it. Three checks,
// in this order, the first that says no deciding:
//   1. the guard (guard.h): a personal service runs a tool only for a
//      request with its key that no browser marks as sent by another site;
//      otherwise it asks the user to confirm;
//   2. the target policy (service/tools/target_policy.h): a public service
//      refuses targets on private, special and its own networks;
//   3. the limiter (service/tools/limiter.h): runs at once, overall and per
//      client.
// No network code: the session acts on the answer, and tests ask directly.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/http/guard.h"
#include "service/http/routes.h"
#include "service/tools/limiter.h"
#include "service/tools/target_policy.h"

namespace service::http {

struct Admission {
  enum class Kind {
    Run,      // run the tool (a HEAD request: send the page's head only)
    Confirm,  // run nothing; show the page that asks the user to confirm
    Refused,  // run nothing; the target is not allowed (403)
    Busy,     // run nothing; too many runs at once (429)
  };
  Kind kind = Kind::Confirm;
  int status = 200;    // 200 for Run and Confirm, else the error page's status
  std::string reason;  // Refused and Busy: a short Chinese text for the page
  // Run of a GET: the run's slot, to be held until the tool has ended. A
  // HEAD runs nothing, so takes none.
  std::optional<tools::RunLimiter::Slot> slot;
};

// What a tool request asks, as the session read it.
struct ToolAsk {
  const Route& route;       // a RouteKind::Tool route
  std::string_view target;  // the request target, with its key parameter
  // The values of the request's Sec-Fetch-Site fields, in order.
  std::span<const std::string_view> fetchSite;
  const std::string& client;  // the limiter's key of the request's client
};

Admission Admit(const Guard& guard, const tools::TargetPolicy& policy, tools::RunLimiter& limiter, const ToolAsk& ask);

}  // namespace service::http
