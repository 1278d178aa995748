// SPDX-License-Identifier: Apache-2.0
// The readers of the tools' output under libFuzzer: ping, traceroute and the
// tcping mode, one line at a time. The pages draw what they read on a
// logarithmic scale and locate every address, so besides crashes and
// sanitizer reports it stops on:
//   - a time, a loss or a count that is negative or not finite;
//   - a traceroute hop numbered outside 0..255, without probes, with a probe
//     that has a time but no address (or the reverse), a mark without a
//     time, or an address that is not one;
//   - a ping reply or error from something that is not an address;
//   - a text (address, mark, reason) that is not taken from the line;
//   - a line not read (Unknown) that still carries what was read of it;
//   - a ping error that DescribePingError gives no words or status.
//
// Input: byte 0 picks the reader (0 traceroute, 1 ping, 2 tcping); the rest
// is split at newlines and each line read on its own.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "address/address.h"
#include "service/tools/parse.h"

namespace {

using service::tools::PingLine;
using service::tools::TraceLine;

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::string shown;
  for (const char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f) {
      shown += c;
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      shown += buf;
    }
  }
  std::fprintf(stderr, "tools parse fuzz: %s\n  line: %s\n", what, shown.c_str());
  std::abort();
}

bool sane(double v) { return std::isfinite(v) && v >= 0; }

bool within(std::string_view line, std::string_view text) { return line.find(text) != std::string_view::npos; }

// An address as the readers give it: an IP literal, IPv6 with an optional
// zone after '%'.
bool isAddress(std::string_view text) {
  const std::size_t pct = text.find('%');
  if (pct != std::string_view::npos) {
    if (pct + 1 == text.size() || text.substr(0, pct).find(':') == std::string_view::npos) return false;
    text = text.substr(0, pct);
  }
  return pelkora::ParseAddress(text).has_value();
}

void checkTrace(std::string_view line) {
  const TraceLine t = service::tools::ParseTraceLine(line);
  if (t.kind != TraceLine::Kind::Hop) {
    if (t.number != 0 || !t.probes.empty()) fail("a traceroute line not read as a hop carries hop data", line);
    return;
  }
  if (t.number < 0 || t.number > 255) fail("a hop number out of range", line);
  if (t.probes.empty()) fail("a hop without probes", line);
  for (const auto& p : t.probes) {
    if (p.ms.has_value() == p.address.empty()) fail("a probe's time and address do not go together", line);
    if (p.ms && !sane(*p.ms)) fail("a probe's time is not a time", line);
    if (!p.address.empty() && (!isAddress(p.address) || !within(line, p.address))) {
      fail("a probe's address is not an address of the line", line);
    }
    if (!p.note.empty() && (!p.ms || p.note.front() != '!' || !within(line, p.note))) {
      fail("a probe's mark is not a mark of the line after a time", line);
    }
  }
}

void checkPing(std::string_view line, const PingLine& p, bool tcping) {
  using Kind = PingLine::Kind;
  const bool perEcho = p.kind == Kind::Reply || p.kind == Kind::Lost || p.kind == Kind::Error;
  if (!perEcho && (p.seq || !p.from.empty() || (!p.reason.empty() && p.kind != Kind::Message) || p.ttl || p.duplicate ||
                   p.ms != 0)) {
    fail("a line that is no echo carries an echo's data", line);
  }
  if (p.kind == Kind::Message && p.reason.empty()) fail("a message of the tool's without its words", line);
  if (p.kind != Kind::Stats && (p.transmitted != 0 || p.received != 0 || p.lossPercent != 0)) {
    fail("a line that is no summary carries its counts", line);
  }
  if (p.kind != Kind::Rtt && (p.min != 0 || p.avg != 0 || p.max != 0 || p.mdev)) {
    fail("a line that is no rtt summary carries its times", line);
  }
  if (p.seq && *p.seq < 0) fail("a negative sequence number", line);
  if (p.ttl && *p.ttl < 0) fail("a negative ttl", line);
  if (!sane(p.ms)) fail("a round trip that is not a time", line);
  if (p.transmitted < 0 || p.received < 0 || !sane(p.lossPercent)) fail("a summary that is not counts", line);
  if (!sane(p.min) || !sane(p.avg) || !sane(p.max) || (p.mdev && !sane(*p.mdev))) {
    fail("an rtt summary that is not times", line);
  }
  if (!p.from.empty() && !within(line, p.from)) fail("who answered is not taken from the line", line);
  if (!tcping && (p.kind == Kind::Reply || p.kind == Kind::Error) && !isAddress(p.from)) {
    fail("a ping reply or error from something that is not an address", line);
  }
  if (!p.reason.empty() && !within(line, p.reason) && !(tcping && p.reason == "超时")) {
    fail("a reason that is not taken from the line", line);
  }
  if (p.kind == Kind::Error && p.reason.empty()) fail("an error without its reason", line);
  if (p.kind == Kind::Error && !tcping) {
    // What the page says of it: never nothing.
    const service::tools::PingError e = service::tools::DescribePingError(p.reason);
    if (e.text.empty() || e.status.empty()) fail("an error the page would say nothing of", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const unsigned which = data[0] % 3;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (;;) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    switch (which) {
      case 0: checkTrace(line); break;
      case 1: checkPing(line, service::tools::ParsePingLine(line), false); break;
      default: checkPing(line, service::tools::ParseTcpingLine(line), true); break;
    }
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return 0;
}
