// SPDX-License-Identifier: Apache-2.0
#include "service/http/headers.h"

#include <boost/beast/http/status.hpp>

#include "service/http/json_writer.h"

namespace service::http {
namespace {

void line(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

void start(std::string& out, int status, std::string_view contentType, bool tls) {
  out += "HTTP/1.1 ";
  AppendJsonUint(out, static_cast<unsigned>(status));
  out += ' ';
  out += boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  out += "\r\n";
  line(out, "Server", "pelkora-service");
  line(out, "Content-Type", contentType);
  for (const auto& [name, value] : SecurityHeaders()) line(out, name, value);
  // A year, as is usual; subdomains are not this service's to speak for.
  if (tls) line(out, "Strict-Transport-Security", "max-age=31536000");
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& SecurityHeaders() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
  };
  return headers;
}

void AppendResponseHead(std::string& out, const Reply& reply, std::size_t contentLength, bool keepAlive, bool tls) {
  start(out, reply.status, reply.contentType, tls);
  if (!reply.extraName.empty()) line(out, reply.extraName, reply.extraValue);
  out += "Content-Length: ";
  AppendJsonUint(out, contentLength);
  out += "\r\n";
  if (!keepAlive) line(out, "Connection", "close");
  out += "\r\n";
}

void AppendStreamHead(std::string& out, std::string_view contentType, bool tls) {
  start(out, 200, contentType, tls);
  line(out, "Cache-Control", "no-store");
  line(out, "X-Accel-Buffering", "no");
  line(out, "Transfer-Encoding", "chunked");
  line(out, "Connection", "close");
  out += "\r\n";
}

}  // namespace service::http
