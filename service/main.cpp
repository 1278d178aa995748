// SPDX-License-Identifier: Apache-2.0
// pelkora-service: the command line, the data, and the server's life.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <thread>
#include <memory>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_config.h"
#include "ipquery/address.h"
#include "service/data/database.h"
#include "service/http/guard.h"
#include "service/http/log.h"
#include "service/http/server.h"
#include "service/open_files.h"
#include "service/self_path.h"
#include "service/tools/limiter.h"
#include "service/tools/target_policy.h"
#include "service/tools/tools.h"

namespace {

constexpr int kExitBadCommandLine = 2;
constexpr int kExitStartFailed = 1;
constexpr int kExitAddressInUse = 3;

constexpr const char* kUsage =
    "usage: pelkora-service [options]\n"
    "  --listen ADDR:PORT        IPv4 literal or [IPv6]:PORT (default 127.0.0.1:47815)\n"
    "  --cert FILE --key FILE    serve HTTPS (TLS 1.2+); without them plain HTTP,\n"
    "                            allowed on a loopback address only\n"
    "  --data DIR                the address data (default: beside the program)\n"
    "  --check-data              check every entry and record of the data, then exit\n"
    "  --policy personal|public  personal: loopback Host names only, tool runs need\n"
    "                            the key, any target; public: no private targets\n"
    "                            (default: personal on loopback, else public)\n"
    "  --key-fd N                read the personal service's key from descriptor N\n"
    "                            (default: a random one, shown on its own pages only)\n"
    "  --allow-target CIDR       let the tool pages reach this range (repeatable)\n"
    "  --trust-proxy CIDR        peers in this range are proxies: the client is the\n"
    "                            last address of X-Forwarded-For (repeatable)\n"
    "  --max-connections N       open connections (default 1024)\n"
    "  --max-connections-per-client N  open connections per client (default 32)\n"
    "  --max-runs N              tool runs at once (default 8)\n"
    "  --max-runs-per-client N   tool runs at once per client (default 2)\n"
    "  --client-prefix-v4 N      a client is its IPv4 address's /N (default 32)\n"
    "  --client-prefix-v6 N      a client is its IPv6 address's /N (default 64)\n"
    "  --run-timeout SECONDS     bound of one tool run (default 60)\n"
    "  --max-output BYTES        output of one tool run (default 262144)\n"
    "  --header-timeout SECONDS  a request header, TLS handshake included (default 10)\n"
    "  --threads N               event-loop threads (default: one per core)\n"
    "  --log-addresses           log looked-up and targeted addresses\n"
    "  --ready-fd N              write \"ready <port>\" to descriptor N once listening\n"
    "  --lifeline-fd N           shut down when descriptor N reaches end of file\n"
    "  --version, --help\n";

struct Options {
  std::string listen = "127.0.0.1:47815";
  std::string cert;
  std::string key;
  std::string data;
  std::vector<std::string> allow;
  std::vector<std::string> trustProxy;
  std::string policy;  // "", "personal" or "public"
  int keyFd = -1;
  std::size_t maxConnections = 1024;
  std::size_t maxConnectionsPerClient = 32;
  unsigned clientPrefixV4 = 32;
  unsigned clientPrefixV6 = 64;
  std::size_t maxRuns = 8;
  std::size_t maxRunsPerClient = 2;
  unsigned runTimeout = 60;
  unsigned headerTimeout = 10;
  std::size_t maxOutput = 256 * 1024;
  unsigned threads = 0;
  bool logAddresses = false;
  bool checkData = false;
  int readyFd = -1;
  int lifelineFd = -1;
};

std::optional<unsigned long long> parseNumber(std::string_view s, unsigned long long max) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  unsigned long long v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned long long>(c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

// "1.2.3.4:80" or "[::1]:80".
std::optional<std::pair<ipquery::internal::Address16, std::uint16_t>> parseListen(std::string_view s) {
  std::string_view host;
  std::string_view port;
  if (!s.empty() && s.front() == '[') {
    const std::size_t close = s.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return std::nullopt;
  } else {
    const std::size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  const auto address = ipquery::internal::parseAddress(host);
  const auto number = parseNumber(port, 65535);
  if (!address || !number) return std::nullopt;
  return std::make_pair(*address, static_cast<std::uint16_t>(*number));
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string dirName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The key its owner hands a personal service on a descriptor (never on the
// command line, which every local user can read): the text up to end of
// file, without a final newline. Bounded in size and time.
std::optional<std::string> readKey(int fd) {
  std::string key;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 5000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    key.append(buf, static_cast<std::size_t>(n));
    if (key.size() > service::http::kMaxKeyLength + 1) return std::nullopt;
  }
  if (!key.empty() && key.back() == '\n') key.pop_back();
  return key;
}

int badCommandLine(const std::string& message) {
  std::fprintf(stderr, "pelkora-service: %s\n%s", message.c_str(), kUsage);
  return kExitBadCommandLine;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);

  if (!args.empty() && args[0] == "--tcping") {
    if (args.size() != 3) return badCommandLine("--tcping takes ADDRESS PORT");
    return service::tools::RunTcping(std::string(args[1]), std::string(args[2]), service::tools::TcpingOptions{},
                                     STDOUT_FILENO);
  }

  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::optional<std::string_view> inlineValue;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    bool missing = false;
    const auto value = [&]() -> std::string_view {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) {
        missing = true;
        return {};
      }
      return args[++i];
    };
    const auto number = [&](unsigned long long min, unsigned long long max) -> std::optional<unsigned long long> {
      const std::string_view v = value();
      if (missing) return std::nullopt;
      const auto n = parseNumber(v, max);
      if (!n || *n < min) return std::nullopt;
      return n;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("pelkora-service %s\n", std::string(pelkora::kVersion).c_str());
      return 0;
    }
    if (arg == "--log-addresses") {
      o.logAddresses = true;
      continue;
    }
    if (arg == "--check-data") {
      o.checkData = true;
      continue;
    }
    std::optional<unsigned long long> n;
    if (arg == "--listen") {
      o.listen = value();
    } else if (arg == "--cert") {
      o.cert = value();
    } else if (arg == "--key") {
      o.key = value();
    } else if (arg == "--data") {
      o.data = value();
    } else if (arg == "--allow-target") {
      o.allow.emplace_back(value());
    } else if (arg == "--trust-proxy") {
      o.trustProxy.emplace_back(value());
    } else if (arg == "--policy") {
      o.policy = value();
      if (!missing && o.policy != "personal" && o.policy != "public") {
        return badCommandLine("--policy takes personal or public");
      }
    } else if (arg == "--key-fd") {
      if (!(n = number(0, std::numeric_limits<int>::max()))) return badCommandLine("--key-fd takes a descriptor");
      o.keyFd = static_cast<int>(*n);
    } else if (arg == "--max-connections") {
      if (!(n = number(1, 1000000))) return badCommandLine("--max-connections takes a number from 1");
      o.maxConnections = *n;
    } else if (arg == "--max-connections-per-client") {
      if (!(n = number(1, 1000000))) return badCommandLine("--max-connections-per-client takes a number from 1");
      o.maxConnectionsPerClient = *n;
    } else if (arg == "--client-prefix-v4") {
      if (!(n = number(1, 32))) return badCommandLine("--client-prefix-v4 takes a length from 1 to 32");
      o.clientPrefixV4 = static_cast<unsigned>(*n);
    } else if (arg == "--client-prefix-v6") {
      if (!(n = number(1, 128))) return badCommandLine("--client-prefix-v6 takes a length from 1 to 128");
      o.clientPrefixV6 = static_cast<unsigned>(*n);
    } else if (arg == "--max-runs") {
      if (!(n = number(1, 100000))) return badCommandLine("--max-runs takes a number from 1");
      o.maxRuns = *n;
    } else if (arg == "--max-runs-per-client") {
      if (!(n = number(1, 100000))) return badCommandLine("--max-runs-per-client takes a number from 1");
      o.maxRunsPerClient = *n;
    } else if (arg == "--run-timeout") {
      if (!(n = number(1, 3600))) return badCommandLine("--run-timeout takes seconds, 1 to 3600");
      o.runTimeout = static_cast<unsigned>(*n);
    } else if (arg == "--header-timeout") {
      if (!(n = number(1, 300))) return badCommandLine("--header-timeout takes seconds, 1 to 300");
      o.headerTimeout = static_cast<unsigned>(*n);
    } else if (arg == "--max-output") {
      if (!(n = number(1024, 1ULL << 30))) return badCommandLine("--max-output takes bytes, 1024 to 1 GiB");
      o.maxOutput = *n;
    } else if (arg == "--threads") {
      if (!(n = number(1, 256))) return badCommandLine("--threads takes a number from 1 to 256");
      o.threads = static_cast<unsigned>(*n);
    } else if (arg == "--ready-fd") {
      if (!(n = number(0, std::numeric_limits<int>::max()))) return badCommandLine("--ready-fd takes a descriptor");
      o.readyFd = static_cast<int>(*n);
    } else if (arg == "--lifeline-fd") {
      if (!(n = number(0, std::numeric_limits<int>::max()))) return badCommandLine("--lifeline-fd takes a descriptor");
      o.lifelineFd = static_cast<int>(*n);
    } else {
      return badCommandLine("unknown option '" + std::string(arg) + "'");
    }
    if (missing) return badCommandLine(std::string(arg) + " needs a value");
  }

  const auto listen = parseListen(o.listen);
  if (!listen) return badCommandLine("--listen takes ADDR:PORT or [IPv6]:PORT, not '" + o.listen + "'");
  if (o.cert.empty() != o.key.empty()) return badCommandLine("--cert and --key go together");
  for (const int fd : {o.readyFd, o.lifelineFd, o.keyFd}) {
    if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      return badCommandLine("descriptor " + std::to_string(fd) + " is not open");
    }
  }

  const bool loopback = service::http::IsLoopback(listen->first);
  const bool personal = o.policy.empty() ? loopback : o.policy == "personal";
  if (personal && !loopback) {
    return badCommandLine("--policy personal needs a loopback --listen address: it answers whoever reaches it");
  }
  std::string key;
  if (o.keyFd >= 0) {
    if (!personal) return badCommandLine("--key-fd is for a personal service");
    const auto read = readKey(o.keyFd);
    close(o.keyFd);
    if (!read || !service::http::ValidKey(*read)) {
      std::fprintf(stderr, "pelkora-service: no valid key on descriptor %d (%zu to %zu characters of A-Z, a-z, 0-9, - and _)\n",
                   o.keyFd, service::http::kMinKeyLength, service::http::kMaxKeyLength);
      return kExitStartFailed;
    }
    key = *read;
  }
  std::vector<service::tools::Cidr> trustProxy;
  for (const std::string& text : o.trustProxy) {
    const auto cidr = service::tools::ParseCidr(text);
    if (!cidr) return badCommandLine("--trust-proxy takes ADDRESS/LENGTH, not '" + text + "'");
    trustProxy.push_back(*cidr);
  }

  // A public service must not probe the host it runs on: its own addresses
  // and the networks its interfaces connect to, read again every 30 s.
  std::shared_ptr<service::tools::LocalNetworks> local;
  if (!personal) {
    local = service::tools::LocalNetworks::Start(std::chrono::seconds(30));
    if (!local->AsksRoutes()) {
      std::fprintf(stderr, "pelkora-service: cannot ask the kernel's routes (%s); only the interfaces' own networks are refused\n",
                   local->WhyNoRoutes().c_str());
    }
    if (service::tools::LocalNetworks::ReadInterfaces().empty()) {
      // Loopback at least is always there: the reading failed (a sandbox
      // without netlink, say).
      std::fprintf(stderr,
                   "pelkora-service: cannot read the interfaces' addresses; the host's own networks are not refused\n");
    }
  }
  auto policy = service::tools::TargetPolicy::Make(personal, o.allow, local);
  if (!policy) return badCommandLine(policy.error().message());

  // A client that goes away mid-write must not end the process.
  signal(SIGPIPE, SIG_IGN);

  const std::string self = service::SelfExePath();
  if (o.data.empty()) {
    const std::string dir = dirName(self);
    for (const char* rel : {"/data", "/../share/pelkora/data", "/../Resources/data"}) {
      if (isDirectory(dir + rel)) {
        o.data = dir + rel;
        break;
      }
    }
    if (o.data.empty()) {
      std::fprintf(stderr, "pelkora-service: no data found beside %s; give --data DIR\n", self.c_str());
      return kExitStartFailed;
    }
  }
  auto database = service::data::Database::Open(o.data);
  if (!database) {
    std::fprintf(stderr, "pelkora-service: %s\n", database.error().message().c_str());
    return kExitStartFailed;
  }
  // Start-up checks the files' structure only; this reads them whole.
  if (o.checkData) {
    if (const auto e = database.value()->CheckEntries()) {
      std::fprintf(stderr, "pelkora-service: %s\n", e.message().c_str());
      return kExitStartFailed;
    }
    std::printf("%s: the data is sound\n", o.data.c_str());
    return 0;
  }


  service::http::ServerOptions so;
  so.address = listen->first;
  so.port = listen->second;
  so.certFile = o.cert;
  so.keyFile = o.key;
  so.personal = personal;
  so.key = std::move(key);
  so.maxConnections = service::FitConnectionsInOpenFiles(o.maxConnections, 64 + 4 * o.maxRuns + 4 * std::max(o.threads, std::thread::hardware_concurrency()));
  so.maxConnectionsPerClient = o.maxConnectionsPerClient;
  so.clientPrefixV4 = o.clientPrefixV4;
  so.clientPrefixV6 = o.clientPrefixV6;
  so.trustProxy = std::move(trustProxy);
  so.runTimeout = std::chrono::seconds(o.runTimeout);
  so.headerTimeout = std::chrono::seconds(o.headerTimeout);
  so.maxOutput = o.maxOutput;
  so.logAddresses = o.logAddresses;
  so.threads = o.threads;
  so.version = std::string(pelkora::kVersion);
  so.selfExe = self;
  so.lifelineFd = o.lifelineFd;

  service::http::Server::StartFailure failure{};
  auto server = service::http::Server::Start(so, database.value(), std::move(policy).value(),
                                             service::tools::RunLimiter::Make(o.maxRuns, o.maxRunsPerClient), failure);
  if (!server) {
    std::fprintf(stderr, "pelkora-service: %s\n", server.error().message().c_str());
    return failure == service::http::Server::StartFailure::AddressInUse ? kExitAddressInUse : kExitStartFailed;
  }
  if (o.readyFd >= 0) {
    const std::string line = "ready " + std::to_string(server.value()->Port()) + "\n";
    const ssize_t written = write(o.readyFd, line.data(), line.size());
    close(o.readyFd);
    if (written != static_cast<ssize_t>(line.size())) {
      std::fprintf(stderr, "pelkora-service: cannot write to the ready descriptor\n");
      return kExitStartFailed;
    }
  }
  server.value()->Run();
  // The last lines, unless nobody reads them.
  service::http::ServiceLog().Flush(std::chrono::seconds(1));
  return 0;
}
