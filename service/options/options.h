// SPDX-License-Identifier: Apache-2.0
// The service's command line: one table of its options (flag, argument,
// range, default, help line), from which the parser, --help and the
// defaults of the server's options are all made. The manual page and the
// service docs name the same options with the same defaults (a test reads
// both against this table).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace service::options {

// The command line as given; what is not given keeps its default.
struct Options {
  std::string listen;
  std::string cert;
  std::string key;
  std::string data;
  bool checkData = false;
  std::string policy;  // "", "personal" or "public"
  int keyFd = -1;
  // Windows: the value of an inherited pipe handle holding the key.
  std::uint64_t keyHandle = 0;
  std::vector<std::string> allow;
  std::vector<std::string> trustProxy;
  std::vector<std::string> dnsServers;
  std::uint64_t maxConnections = 0;
  std::uint64_t maxConnectionsPerClient = 0;
  std::uint64_t maxRuns = 0;
  std::uint64_t maxRunsPerClient = 0;  // 0: by the policy (RunsPerClient)
  std::uint64_t clientPrefixV4 = 0;
  std::uint64_t clientPrefixV6 = 0;
  std::uint64_t runTimeout = 0;
  std::uint64_t maxOutput = 0;
  std::uint64_t headerTimeout = 0;
  std::uint64_t threads = 0;  // 0: one per core
  std::string reportHost;     // "": this machine's host name
  bool logAddresses = false;
  int readyFd = -1;
  // Windows: the value of an inherited pipe handle for the ready line.
  std::uint64_t readyHandle = 0;
  int lifelineFd = -1;
  bool help = false;
  bool version = false;
};

enum class Kind {
  Switch,      // no argument: sets a flag
  Text,        // one argument, kept as text
  Choice,      // one of the words in `argument`, "a|b"
  Repeated,    // one argument each time; may be given again
  Number,      // decimal digits from `min` to `max`
  Descriptor,  // an open file descriptor's number
};

struct Option {
  std::string_view flag;      // "--max-runs"
  std::string_view argument;  // "N"; "" for a switch
  Kind kind;
  std::uint64_t min = 0;  // Number: the range
  std::uint64_t max = 0;
  // The default as the parser takes it ("" for none), and as --help, the
  // manual page and the docs show it ("" for none: the same as `value`).
  std::string_view value;
  std::string_view shown;
  std::string_view help;  // one line of --help
  // Where it goes: exactly one, by kind.
  bool Options::*flagMember = nullptr;
  std::string Options::*textMember = nullptr;
  std::vector<std::string> Options::*listMember = nullptr;
  std::uint64_t Options::*numberMember = nullptr;
  int Options::*fdMember = nullptr;

  // How the default reads; "" for an option without one.
  constexpr std::string_view Shown() const { return shown.empty() ? value : shown; }
};

// In the order --help lists them.
inline constexpr std::array<Option, 28> kOptions = {{
    {"--listen", "ADDR:PORT", Kind::Text, 0, 0, "127.0.0.1:47815", "",
     "IPv4 literal or [IPv6]:PORT; port 0 takes any free port", nullptr, &Options::listen},
    {"--cert", "FILE", Kind::Text, 0, 0, "", "", "serve HTTPS (TLS 1.2+) with this certificate chain; needs --key",
     nullptr, &Options::cert},
    {"--key", "FILE", Kind::Text, 0, 0, "", "",
     "the certificate's key; without --cert and --key plain HTTP, on loopback only", nullptr, &Options::key},
    {"--data", "DIR", Kind::Text, 0, 0, "", "the data folder beside the program", "the address data", nullptr,
     &Options::data},
    {"--check-data", "", Kind::Switch, 0, 0, "", "", "check every entry and record of the data, then exit",
     &Options::checkData},
    {"--policy", "personal|public", Kind::Choice, 0, 0, "", "personal on loopback, else public",
     "personal: loopback Host names, tool runs need the key; public: no private targets", nullptr, &Options::policy},
    {"--key-fd", "N", Kind::Descriptor, 0, 0, "", "a random key", "read the personal service's key from descriptor N",
     nullptr, nullptr, nullptr, nullptr, &Options::keyFd},
    {"--key-handle", "N", Kind::Number, 1, 0xFFFFFFFFull, "", "a random key",
     "Windows: read the personal service's key from the inherited pipe handle N", nullptr, nullptr, nullptr,
     &Options::keyHandle},
    {"--allow-target", "CIDR", Kind::Repeated, 0, 0, "", "", "let the tool pages reach this range (repeatable)",
     nullptr, nullptr, &Options::allow},
    {"--trust-proxy", "CIDR", Kind::Repeated, 0, 0, "", "",
     "peers in this range are proxies: the client is the last X-Forwarded-For address (repeatable)", nullptr, nullptr,
     &Options::trustProxy},
    {"--dns-server", "ADDR[:PORT]", Kind::Repeated, 0, 0, "", "the system's (resolv.conf)",
     "ask this DNS server for host names and routers' names ([IPv6]:PORT with a port; repeatable)", nullptr, nullptr,
     &Options::dnsServers},
    {"--max-connections", "N", Kind::Number, 1, 1000000, "1024", "", "open connections", nullptr, nullptr, nullptr,
     &Options::maxConnections},
    {"--max-connections-per-client", "N", Kind::Number, 1, 1000000, "32", "", "open connections of one client", nullptr,
     nullptr, nullptr, &Options::maxConnectionsPerClient},
    {"--max-runs", "N", Kind::Number, 1, 100000, "8", "", "tool runs at once", nullptr, nullptr, nullptr,
     &Options::maxRuns},
    {"--max-runs-per-client", "N", Kind::Number, 1, 100000, "", "8 on a personal service, 2 on a public one",
     "tool runs at once of one client", nullptr, nullptr, nullptr, &Options::maxRunsPerClient},
    {"--client-prefix-v4", "N", Kind::Number, 1, 32, "32", "", "a client is its IPv4 address's /N", nullptr, nullptr,
     nullptr, &Options::clientPrefixV4},
    {"--client-prefix-v6", "N", Kind::Number, 1, 128, "64", "", "a client is its IPv6 address's /N", nullptr, nullptr,
     nullptr, &Options::clientPrefixV6},
    {"--run-timeout", "SECONDS", Kind::Number, 1, 3600, "60", "", "bound of one tool run beyond its planned series",
     nullptr, nullptr, nullptr, &Options::runTimeout},
    {"--max-output", "BYTES", Kind::Number, 1024, 1ULL << 30, "262144", "", "output of one tool run", nullptr, nullptr,
     nullptr, &Options::maxOutput},
    {"--header-timeout", "SECONDS", Kind::Number, 1, 300, "10", "", "a request header, TLS handshake included", nullptr,
     nullptr, nullptr, &Options::headerTimeout},
    {"--threads", "N", Kind::Number, 1, 256, "", "one per core", "event-loop threads", nullptr, nullptr, nullptr,
     &Options::threads},
    {"--report-host", "NAME", Kind::Text, 0, 0, "", "this machine's host name",
     "the name the text results give as HOST, the machine the tools run on", nullptr, &Options::reportHost},
    {"--log-addresses", "", Kind::Switch, 0, 0, "", "", "log looked-up and targeted addresses", &Options::logAddresses},
    {"--ready-fd", "N", Kind::Descriptor, 0, 0, "", "", "write \"ready <port>\" to descriptor N once listening",
     nullptr, nullptr, nullptr, nullptr, &Options::readyFd},
    {"--ready-handle", "N", Kind::Number, 1, 0xFFFFFFFFull, "", "",
     "Windows: write \"ready <port>\" to the inherited pipe handle N once listening", nullptr, nullptr, nullptr,
     &Options::readyHandle},
    {"--lifeline-fd", "N", Kind::Descriptor, 0, 0, "", "", "shut down when descriptor N reaches end of file", nullptr,
     nullptr, nullptr, nullptr, &Options::lifelineFd},
    {"--version", "", Kind::Switch, 0, 0, "", "", "print the version and exit", &Options::version},
    {"--help", "", Kind::Switch, 0, 0, "", "", "describe the options and exit", &Options::help},
}};

// The table's row for `flag`; nullptr for none.
constexpr const Option* Find(std::string_view flag) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (kOptions[i].flag == flag) return &kOptions[i];
  }
  return nullptr;
}

// A Number option's default, for the server's own defaults. A flag that is
// not a Number option with a default does not compile.
consteval std::uint64_t NumberDefault(std::string_view flag) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const Option& o = kOptions[i];
    if (o.flag != flag) continue;
    if (o.kind != Kind::Number || o.value.empty()) break;
    std::uint64_t v = 0;
    for (const char c : o.value) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    return v;
  }
  throw "not a Number option with a default";
}

// Tool runs at once of one client, as given or else by the policy: every
// tab of a personal service's user is the same client, so it allows
// several; a public one keeps each stranger to two.
inline constexpr std::uint64_t kPersonalRunsPerClient = 8;
inline constexpr std::uint64_t kPublicRunsPerClient = 2;
constexpr std::uint64_t RunsPerClient(const Options& o, bool personal) {
  if (o.maxRunsPerClient != 0) return o.maxRunsPerClient;
  return personal ? kPersonalRunsPerClient : kPublicRunsPerClient;
}

// The name the text results give as HOST: `given`, else the host name
// the system reports (gethostname), else "localhost". Control characters
// are left out, bytes that are not UTF-8 become U+FFFD, and it is cut to
// at most 64 bytes of whole characters.
std::string ReportHostName(std::string_view given);

// The options with every default of the table.
Options Defaults();

// Reads `args` (without the program's name) over the defaults. "--flag
// VALUE" and "--flag=VALUE" are both taken. An error names the option and
// what it takes.
pelkora::Result<Options> Parse(const std::vector<std::string_view>& args);

// The --help text: a usage line, then one line per option with its
// argument, its range and its default.
std::string Usage();

}  // namespace service::options
