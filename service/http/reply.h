// SPDX-License-Identifier: Apache-2.0
// The reply to a request, decided from what was read and the service's
// state, with no network code: the session reads a request, asks here, and
// writes what it gets back.
#pragma once

#include <string>
#include <string_view>

#include "service/data/database.h"
#include "service/http/admit.h"
#include "service/http/guard.h"
#include "service/http/headers.h"
#include "service/http/json_replies.h"
#include "service/http/routes.h"

namespace service::http {

// What the replies read.
struct ReplyContext {
  const data::Database& database;
  const VersionInfo& info;
  const Guard& guard;
};

// The reply to a request for anything but a tool run (a RouteKind::Tool
// route goes to Admit), its body written into `body` (cleared first; the
// caller keeps it, so that a lookup allocates nothing once it has grown).
Reply Respond(const Route& route, const ReplyContext& context, std::string& body);

// The error page for `status` with `reason` (plain text) in `body`, and a
// link to `instead` when given (ErrorPage). 405 names the methods served
// (Allow), 429 when to try again (Retry-After).
Reply ErrorReply(int status, std::string_view reason, bool head, bool close, std::string& body,
                 std::string_view instead = {});

// The reply to a tool request that does not run: the confirmation page
// (never stored), or the error page of a refusal or a busy service. The
// connection closes after it.
Reply AdmissionReply(const Admission& admission, const Route& route, const Guard& guard, std::string& body);

}  // namespace service::http
