// SPDX-License-Identifier: Apache-2.0
// The personal service's gate under libFuzzer: the Host check and the tool
// run's key and fetch-site check, each against a reading of its rule written
// apart from it. Besides crashes and sanitizer reports it stops where the
// two disagree, and where a public service refuses anything.
//
// Input: byte 0 holds the flags (bit 0 personal, bit 1 TLS, bit 2 no Host
// header), byte 1 picks the bound port from a short list. Then the Host
// header, a newline, the request target, and after a further newline the
// Sec-Fetch-Site fields, one a line (none without that newline).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/guard.h"
#include "service/http/routes.h"

namespace {

using service::http::Guard;
using service::http::ToolGate;

// Ports where a Host without one means something (80, 443), and others.
constexpr std::array<std::uint16_t, 8> kPorts = {80, 443, 47815, 8080, 1, 65535, 8443, 4430};
// 43 URL-safe characters, as the service's own keys are.
constexpr std::string_view kKey = "Jq3-x_Zk9vN2mP7rT4wY8bC6dF1gH5jK0lQzXcVbNm0";

[[noreturn]] void fail(const char* what, const Guard& g, std::optional<std::string_view> host, std::string_view target,
                       const std::vector<std::string_view>& sites) {
  std::string site;
  for (const std::string_view s : sites) site += "[" + std::string(s) + "]";
  std::fprintf(stderr, "host fuzz: %s\n  personal %d tls %d port %u\n  host: %s\n  target: %s\n  site: %s\n", what,
               g.personal, g.tls, g.port, host ? service::http::LogSafe(*host, 300).c_str() : "(none)",
               service::http::LogSafe(target, 300).c_str(), service::http::LogSafe(site, 300).c_str());
  std::abort();
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The names a personal service answers to: each loopback name with the
// bound port, and alone when the port is the scheme's own.
bool expectedHost(const Guard& g, std::optional<std::string_view> host) {
  if (!g.personal) return true;
  if (!host) return false;
  const std::string h = lowered(*host);
  const std::string port = std::to_string(g.port);
  const bool defaultPort = g.port == (g.tls ? 443 : 80);
  for (const std::string name : {"127.0.0.1", "[::1]", "localhost"}) {
    if (h == name + ":" + port) return true;
    if (defaultPort && h == name) return true;
  }
  return false;
}

// The first "key" parameter of the query, as it stands.
std::optional<std::string> firstKey(std::string_view target) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (pair == "key") return std::string();
    if (pair.substr(0, 4) == "key=") return std::string(pair.substr(4));
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

// A browser's own word is one field, of same-origin or none; a request
// without the field comes from a browser too old to send it.
ToolGate expectedGate(const Guard& g, std::string_view target, const std::vector<std::string_view>& sites) {
  if (!g.personal) return ToolGate::Run;
  if (sites.size() > 1) return ToolGate::Confirm;
  if (sites.size() == 1 && sites[0] != "same-origin" && sites[0] != "none") return ToolGate::Confirm;
  const auto key = firstKey(target);
  return key && *key == g.key ? ToolGate::Run : ToolGate::Confirm;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Guard g;
  g.personal = (data[0] & 1) != 0;
  g.tls = (data[0] & 2) != 0;
  g.port = kPorts[data[1] % kPorts.size()];
  g.key = std::string(kKey);
  const bool noHost = (data[0] & 4) != 0;

  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t a = rest.find('\n');
  const std::string_view hostText = rest.substr(0, a);
  rest = a == std::string_view::npos ? std::string_view() : rest.substr(a + 1);
  const std::size_t b = rest.find('\n');
  const std::string_view target = rest.substr(0, b);
  std::vector<std::string_view> sites;
  if (b != std::string_view::npos) {
    std::string_view fields = rest.substr(b + 1);
    for (;;) {
      const std::size_t nl = fields.find('\n');
      sites.push_back(fields.substr(0, nl));
      if (nl == std::string_view::npos) break;
      fields.remove_prefix(nl + 1);
    }
  }
  const std::optional<std::string_view> host = noHost ? std::nullopt : std::optional<std::string_view>(hostText);

  if (service::http::HostAllowed(g, host) != expectedHost(g, host))
    fail("the Host check disagrees", g, host, target, sites);
  if (service::http::CheckToolRun(g, target, std::span<const std::string_view>(sites)) !=
      expectedGate(g, target, sites)) {
    fail("the tool gate disagrees", g, host, target, sites);
  }
  // Whatever the log shows of the target holds no key.
  const std::string logged = service::http::WithoutKey(target);
  if (const std::size_t q = logged.find('?'); q != std::string::npos) {
    std::string_view query = std::string_view(logged).substr(q + 1);
    for (;;) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      if ((pair == "key" || pair.substr(0, 4) == "key=") && pair != "key=<key>") {
        fail("the log keeps a key", g, host, target, sites);
      }
      if (amp == std::string_view::npos) break;
      query = query.substr(amp + 1);
    }
  }
  return 0;
}
