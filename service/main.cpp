// SPDX-License-Identifier: Apache-2.0
// pelkora-service: the command line, the data, and the server's life.
#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "address/address.h"
#include "common/build_config.h"
#include "common/ready_line.h"
#include "service/data/database.h"
#include "service/dns/resolver.h"
#include "service/http/guard.h"
#include "service/http/log.h"
#include "service/http/server.h"
#include "service/open_files.h"
#include "service/options/options.h"
#include "service/self_path.h"
#include "service/tools/limiter.h"
#include "service/tools/mtr_run.h"
#include "service/tools/ping_run.h"
#include "service/tools/target_policy.h"
#include "service/tools/tools.h"

namespace {

constexpr int kExitBadCommandLine = 2;
constexpr int kExitStartFailed = 1;
constexpr int kExitAddressInUse = 3;

// "1.2.3.4:80" or "[::1]:80".
std::optional<std::pair<pelkora::Address16, std::uint16_t>> parseListen(std::string_view s) {
  const auto split = pelkora::SplitHostPort(s);
  if (!split || !split->port) return std::nullopt;
  // A bracketed host is an IPv6 one; IPv6 needs its brackets.
  if (split->bracketed != (split->host.find(':') != std::string_view::npos)) return std::nullopt;
  const std::string_view host = split->host;
  const std::string_view port = *split->port;
  const auto address = pelkora::ParseAddress(host);
  unsigned number = 0;
  if (port.empty() || port.size() > 5) return std::nullopt;
  for (const char c : port) {
    if (!pelkora::IsAsciiDigit(c)) return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (!address || number > 65535) return std::nullopt;
  return std::make_pair(*address, static_cast<std::uint16_t>(number));
}

bool isDirectory(const std::string& path) {
  std::error_code ec;
  // The path is UTF-8 (on Windows too, where the narrow code page is not).
  return std::filesystem::is_directory(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
}

std::string dirName(const std::string& path) {
#if defined(_WIN32)
  const std::size_t slash = path.find_last_of("/\\");
#else
  const std::size_t slash = path.rfind('/');
#endif
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

#if defined(_WIN32)
// The key its owner hands a personal service on an inherited pipe handle
// (never on the command line, which every local user can read): the text up
// to end of file, without a final newline. Bounded in size; the owner wrote
// it whole and closed its end before starting us, so no read waits.
std::optional<std::string> readKeyHandle(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_PIPE) return std::nullopt;
  std::string key;
  for (;;) {
    char buf[512];
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      return std::nullopt;
    }
    if (n == 0) break;
    key.append(buf, n);
    if (key.size() > service::http::kMaxKeyLength + 1) return std::nullopt;
  }
  if (!key.empty() && key.back() == '\n') key.pop_back();
  return key;
}
#else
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
#endif

int badCommandLine(const std::string& message) {
  std::fprintf(stderr, "pelkora-service: %s\n%s", message.c_str(), service::options::Usage().c_str());
  return kExitBadCommandLine;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);

  // The tool modes take the options as the service wrote them (ToolArgv);
  // the service has bounded them by its policy already.
  if (!args.empty() && (args[0] == "--tcping" || args[0] == "--mtr" || args[0] == "--trace" || args[0] == "--ping")) {
    const bool tcping = args[0] == "--tcping";
    const bool trace = args[0] == "--trace";
    const bool ping = args[0] == "--ping";
    if (args.size() != 3) return badCommandLine(std::string(args[0]) + " takes ADDRESS OPTIONS");
    const pelkora::Tool tool = tcping  ? pelkora::Tool::Tcping
                               : trace ? pelkora::Tool::Traceroute
                               : ping  ? pelkora::Tool::Ping
                                       : pelkora::Tool::Mtr;
    // Ping's payload is bounded by the family.
    const auto target = pelkora::ParseAddress(args[1]);
    const bool ipv6 = target && !pelkora::IsIPv4Mapped(*target);
    const auto options = service::tools::ParseToolOptions(tool, ipv6, args[2], service::tools::kPersonalBounds);
    if (!options) {
      service::tools::WriteLine(1, "参数错误: " + options.error().message());
      return 2;
    }
    const service::tools::ToolOptions& o = options.value();
    if (ping) return service::tools::RunPing(std::string(args[1]), o, 1);
    if (tcping) {
      service::tools::TcpingOptions t;
      t.tries = o.count;
      return service::tools::RunTcping(std::string(args[1]), std::to_string(o.port), t, 1);
    }
    service::tools::MtrOptions m;
    m.interval = o.interval;
    m.protocol = o.protocol;
    m.port = o.port;
    m.probes = o.probes;
    if (trace) {
      m.interval = service::tools::kTraceProbeWait;
      return service::tools::RunTrace(std::string(args[1]), m, 1);
    }
    return service::tools::RunMtr(std::string(args[1]), std::to_string(o.rounds), m, 1);
  }

  auto parsed = service::options::Parse(args);
  if (!parsed) return badCommandLine(parsed.error().message());
  service::options::Options o = std::move(parsed).value();
  if (o.help) {
    std::fputs(service::options::Usage().c_str(), stdout);
    return 0;
  }
  if (o.version) {
    std::printf("pelkora-service %s\n", std::string(pelkora::kVersion).c_str());
    return 0;
  }

  const auto listen = parseListen(o.listen);
  if (!listen) return badCommandLine("--listen takes ADDR:PORT or [IPv6]:PORT, not '" + o.listen + "'");
  if (o.cert.empty() != o.key.empty()) return badCommandLine("--cert and --key go together");
#if defined(_WIN32)
  // Descriptors pass to a child by number only on POSIX systems.
  if (o.readyFd >= 0 || o.lifelineFd >= 0 || o.keyFd >= 0) {
    return badCommandLine("--ready-fd, --lifeline-fd and --key-fd are not available on Windows");
  }
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle's value, as the owner passed it
  const HANDLE readyHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(o.readyHandle));
  if (o.readyHandle != 0 && GetFileType(readyHandle) != FILE_TYPE_PIPE) {
    return badCommandLine("--ready-handle " + std::to_string(o.readyHandle) + " is not a pipe handle we inherited");
  }
#else
  if (o.readyHandle != 0) return badCommandLine("--ready-handle is available on Windows only");
  for (const int fd : {o.readyFd, o.lifelineFd, o.keyFd}) {
    if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      return badCommandLine("descriptor " + std::to_string(fd) + " is not open");
    }
  }
#endif

  const bool loopback = pelkora::IsLoopback(listen->first);
  const bool personal = o.policy.empty() ? loopback : o.policy == "personal";
  if (personal && !loopback) {
    return badCommandLine("--policy personal needs a loopback --listen address: it answers whoever reaches it");
  }
  std::string key;
#if defined(_WIN32)
  if (o.keyHandle != 0) {
    if (!personal) return badCommandLine("--key-handle is for a personal service");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a handle's value, as the owner passed it
    const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(o.keyHandle));
    const auto read = readKeyHandle(h);
    CloseHandle(h);
    if (!read || !service::http::ValidKey(*read)) {
      std::fprintf(
          stderr, "pelkora-service: no valid key on handle %llu (%zu to %zu characters of A-Z, a-z, 0-9, - and _)\n",
          static_cast<unsigned long long>(o.keyHandle), service::http::kMinKeyLength, service::http::kMaxKeyLength);
      return kExitStartFailed;
    }
    key = *read;
  }
#else
  if (o.keyHandle != 0) return badCommandLine("--key-handle is available on Windows only");
  if (o.keyFd >= 0) {
    if (!personal) return badCommandLine("--key-fd is for a personal service");
    const auto read = readKey(o.keyFd);
    close(o.keyFd);
    if (!read || !service::http::ValidKey(*read)) {
      std::fprintf(stderr,
                   "pelkora-service: no valid key on descriptor %d (%zu to %zu characters of A-Z, a-z, 0-9, - and _)\n",
                   o.keyFd, service::http::kMinKeyLength, service::http::kMaxKeyLength);
      return kExitStartFailed;
    }
    key = *read;
  }
#endif
  std::vector<pelkora::Cidr> trustProxy;
  for (const std::string& text : o.trustProxy) {
    const auto cidr = pelkora::ParseCidr(text);
    if (!cidr) return badCommandLine("--trust-proxy takes ADDRESS/LENGTH, not '" + text + "'");
    trustProxy.push_back(*cidr);
  }

  // A public service must not probe the host it runs on: its own addresses
  // and the networks its interfaces connect to, read again every 30 s.
  std::shared_ptr<service::tools::LocalNetworks> local;
  if (!personal) {
    local = service::tools::LocalNetworks::Start(std::chrono::seconds(30));
    if (!local->AsksRoutes()) {
      std::fprintf(
          stderr,
          "pelkora-service: cannot ask the kernel's routes (%s); only the interfaces' own networks are refused\n",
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

#if !defined(_WIN32)
  // A client that goes away mid-write must not end the process.
  signal(SIGPIPE, SIG_IGN);
#endif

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
  so.maxConnections = service::FitConnectionsInOpenFiles(
      o.maxConnections,
      64 + 4 * o.maxRuns + 4 * std::max<std::uint64_t>(o.threads, std::thread::hardware_concurrency()));
  so.maxConnectionsPerClient = o.maxConnectionsPerClient;
  so.clientPrefixV4 = static_cast<unsigned>(o.clientPrefixV4);
  so.clientPrefixV6 = static_cast<unsigned>(o.clientPrefixV6);
  so.trustProxy = std::move(trustProxy);
  so.runTimeout = std::chrono::seconds(o.runTimeout);
  so.headerTimeout = std::chrono::seconds(o.headerTimeout);
  so.maxOutput = o.maxOutput;
  so.logAddresses = o.logAddresses;
  for (const std::string& text : o.dnsServers) {
    if (!service::dns::ParseServer(text)) {
      return badCommandLine("--dns-server takes ADDR, ADDR:PORT or [IPv6]:PORT, not '" + text + "'");
    }
  }
  so.dnsServers = o.dnsServers;
  so.threads = static_cast<unsigned>(o.threads);
  so.version = std::string(pelkora::kVersion);
  so.selfExe = self;
  so.lifelineFd = o.lifelineFd;
  so.reportHost = service::options::ReportHostName(o.reportHost);

  service::http::Server::StartFailure failure{};
  auto server = service::http::Server::Start(
      so, database.value(), std::move(policy).value(),
      service::tools::RunLimiter::Make(o.maxRuns, service::options::RunsPerClient(o, personal)), failure);
  if (!server) {
    std::fprintf(stderr, "pelkora-service: %s\n", server.error().message().c_str());
    return failure == service::http::Server::StartFailure::AddressInUse ? kExitAddressInUse : kExitStartFailed;
  }
#if defined(_WIN32)
  if (o.readyHandle != 0) {
    const std::string line = pelkora::ReadyLine(server.value()->Port());
    DWORD written = 0;
    const bool whole = WriteFile(readyHandle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                       written == line.size();
    CloseHandle(readyHandle);
    if (!whole) {
      std::fprintf(stderr, "pelkora-service: cannot write to the ready handle\n");
      return kExitStartFailed;
    }
  }
#else
  if (o.readyFd >= 0) {
    const std::string line = pelkora::ReadyLine(server.value()->Port());
    const ssize_t written = write(o.readyFd, line.data(), line.size());
    close(o.readyFd);
    if (written != static_cast<ssize_t>(line.size())) {
      std::fprintf(stderr, "pelkora-service: cannot write to the ready descriptor\n");
      return kExitStartFailed;
    }
  }
#endif
  server.value()->Run();
  // The last lines, unless nobody reads them.
  service::http::ServiceLog().Flush(std::chrono::seconds(1));
  return 0;
}
