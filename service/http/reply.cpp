// SPDX-License-Identifier: Apache-2.0
#include "service/http/reply.h"

#include "service/http/confirm_page.h"
#include "service/http/html.h"
#include "service/http/index_page.h"

namespace service::http {
namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

}  // namespace

Reply ErrorReply(int status, std::string_view reason, bool head, bool close, std::string& body,
                 std::string_view instead) {
  body = ErrorPage(status, reason, instead);
  Reply r;
  r.status = status;
  r.contentType = kHtml;
  r.head = head;
  r.close = close;
  if (status == 405) {
    r.extraName = "Allow";
    r.extraValue = "GET, HEAD";
  } else if (status == 429) {
    r.extraName = "Retry-After";
    r.extraValue = "10";
  }
  return r;
}

Reply Respond(const Route& route, const ReplyContext& context, std::string& body) {
  body.clear();
  Reply r;
  r.head = route.head;
  switch (route.kind) {
    case RouteKind::Healthz:
      r.contentType = "text/plain; charset=utf-8";
      body = "ok";
      return r;
    case RouteKind::Version:
      r.contentType = kJson;
      body = VersionJson(context.info);
      return r;
    case RouteKind::Index:
      r.contentType = kHtml;
      if (context.guard.personal) {
        // Served only under a loopback Host, so only this machine's own
        // pages read it: its tool links may carry the key.
        body = IndexPage(context.info, AnswerQuery(route, context.database), context.guard.key);
        r.extraName = "Cache-Control";
        r.extraValue = "no-store";
      } else {
        body = IndexPage(context.info, AnswerQuery(route, context.database));
      }
      return r;
    case RouteKind::SeeOther:
      r.status = 303;
      r.contentType = kHtml;
      r.extraName = "Location";
      r.extraValue = route.location;
      body = ErrorPage(303, "请看批量查询的结果：" + route.location);
      return r;
    case RouteKind::Lookup:
      // Views into the mapped data, written into the caller's buffer.
      r.contentType = kJson;
      AppendLookupReply(body, context.database, route.address);
      return r;
    case RouteKind::LookupList:
      r.contentType = kJson;
      AppendLookupListReply(body, context.database, route.list);
      return r;
    case RouteKind::BadRequest: return ErrorReply(400, route.reason, route.head, false, body, route.instead);
    case RouteKind::MethodNotAllowed:
      if (route.allowsPost) {
        Reply refused = ErrorReply(405, "只支持GET、HEAD和POST请求。", false, true, body);
        refused.extraValue = "GET, HEAD, POST";
        return refused;
      }
      return ErrorReply(405, "只支持GET和HEAD请求。", false, true, body);
    case RouteKind::UriTooLong: return ErrorReply(414, "请求的地址太长。", route.head, true, body);
    case RouteKind::NotFound:
    case RouteKind::Tool: break;
  }
  return ErrorReply(404, route.reason, route.head, false, body);
}

Reply AdmissionReply(const Admission& admission, const Route& route, const Guard& guard, std::string& body) {
  if (admission.kind == Admission::Kind::Confirm) {
    body = ConfirmPage(route.tool, guard.key);
    Reply r;
    r.contentType = kHtml;
    r.extraName = "Cache-Control";
    r.extraValue = "no-store";
    r.head = route.head;
    r.close = true;
    return r;
  }
  // A busy service is only reached by a GET (a HEAD takes no run slot).
  return ErrorReply(admission.status, admission.reason, admission.kind == Admission::Kind::Busy ? false : route.head,
                    true, body);
}

}  // namespace service::http
