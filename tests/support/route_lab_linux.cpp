// SPDX-License-Identifier: Apache-2.0
#include "tests/support/route_lab.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>

#include "address/address.h"
#include "common/spawn.h"

namespace pelkora::testing {
namespace {

std::atomic<int> labCount{0};

// The other end of a hop's link: .254 of its /24 (::fffe of its /64), or
// .253 (::fffd) when the hop holds that one.
std::optional<std::string> partner(const std::string& text) {
  auto a = ParseAddress(text);
  if (!a) return std::nullopt;
  if (IsIPv4Mapped(*a)) {
    (*a)[15] = (*a)[15] == 254 ? 253 : 254;
  } else {
    const bool taken = (*a)[14] == 0xff && (*a)[15] == 0xfe;
    (*a)[14] = 0xff;
    (*a)[15] = taken ? 0xfd : 0xfe;
  }
  return AddressText(*a);
}

// The /24 (/64) a hop's address is in, as text.
std::optional<std::string> network(const std::string& text) {
  const auto a = ParseAddress(text);
  if (!a) return std::nullopt;
  const bool v4 = IsIPv4Mapped(*a);
  const Cidr c = RangeOf(*a, v4 ? 96 + 24 : 64);
  return AddressText(c.base) + (v4 ? "/24" : "/64");
}

}  // namespace

std::vector<LabHop> DefaultLabHops() {
  return {
      {"113.96.1.1", "240e:1::1", 0, std::nullopt, false},      {"202.97.94.1", "240e:0:94::1", 0, std::nullopt, false},
      {"59.43.182.1", "240e:0:182::1", 0, std::nullopt, false}, {"4.69.1.1", "2001:1900:1::1", 0, std::nullopt, false},
      {"67.215.1.1", "2620:119:1::1", 0, std::nullopt, false},
  };
}

int RunCapture(const std::vector<std::string>& argv, std::string& out) {
  out.clear();
  int fds[2];
  if (!MakeCloexecPipe(fds)) return -1;
  SpawnRequest r;
  r.argv = argv;
  r.searchPath = true;
  r.out = ChildStream::From(fds[1]);
  r.err = ChildStream::From(fds[1]);
  auto pid = Spawn(r);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> RouteLab::In(int node, const std::vector<std::string>& argv) const {
  std::vector<std::string> v{"ip", "netns", "exec", Namespace(node)};
  v.insert(v.end(), argv.begin(), argv.end());
  return v;
}

int RouteLab::Run(int node, const std::vector<std::string>& argv) const {
  std::string ignored;
  return RunCapture(In(node, argv), ignored);
}

Result<std::unique_ptr<RouteLab>> RouteLab::Make(const RouteLabOptions& options) {
  if (geteuid() != 0) return Error::Make("the route lab needs root");
  if (options.hops.size() < 2) return Error::Make("the route lab needs a router and a target");
  std::unique_ptr<RouteLab> lab(new RouteLab);
  if (Error e = lab->build(options)) return e;
  if (Error e = lab->checkClosed()) return e;
  if (Error e = lab->waitReady(options)) return e;
  return lab;
}

Error RouteLab::build(const RouteLabOptions& options) {
  hops_ = options.hops;
  const std::string base = "pkl" + std::to_string(getpid()) + "-" + std::to_string(labCount++) + "-";
  for (std::size_t i = 0; i <= hops_.size(); ++i) names_.push_back(base + std::to_string(i));
  std::string out;
  auto fail = [&](const std::vector<std::string>& argv) {
    std::string what;
    for (const auto& a : argv) what += a + " ";
    return Error::Make("route lab: " + what + "failed: " + out);
  };
  auto must = [&](const std::vector<std::string>& argv) -> Error {
    if (RunCapture(argv, out) != 0) return fail(argv);
    return Error();
  };
  auto in = [&](std::size_t node, const std::vector<std::string>& argv) {
    return must(In(static_cast<int>(node), argv));
  };
  auto ipn = [&](std::size_t node, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "-n", names_[node]});
    return must(argv);
  };

  for (const auto& n : names_) {
    if (Error e = must({"ip", "netns", "add", n})) return e;
  }
  const std::size_t last = hops_.size();  // the target's node
  for (std::size_t node = 0; node <= last; ++node) {
    if (Error e = ipn(node, {"link", "set", "lo", "up"})) return e;
    // Every node answers every probe unless told otherwise; the kernel's
    // own limit would make loss that is not the path's.
    const int limit = node > 0 && hops_[node - 1].icmpRateLimitMs ? *hops_[node - 1].icmpRateLimitMs : 0;
    if (Error e = in(node, {"sysctl", "-q", "-w", "net.ipv4.icmp_ratelimit=" + std::to_string(limit),
                            "net.ipv6.icmp.ratelimit=" + std::to_string(4 * limit), "net.ipv6.conf.all.accept_dad=0",
                            "net.ipv6.conf.default.accept_dad=0"})) {
      return e;
    }
    if (node > 0 && node < last) {
      if (Error e = in(node, {"sysctl", "-q", "-w", "net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1"})) {
        return e;
      }
    }
  }
  // Link i: "dn0" in node i-1, "up0" in node i.
  for (std::size_t i = 1; i <= last; ++i) {
    if (Error e = must({"ip", "link", "add", "dn0", "netns", names_[i - 1], "type", "veth", "peer", "name", "up0",
                        "netns", names_[i]})) {
      return e;
    }
    const LabHop& hop = hops_[i - 1];
    const auto p4 = partner(hop.v4);
    const auto p6 = partner(hop.v6);
    if (!p4 || !p6 || !ParseAddress(hop.v4) || !IsIPv4Mapped(*ParseAddress(hop.v4)) ||
        IsIPv4Mapped(*ParseAddress(hop.v6))) {
      return Error::Make("route lab: bad addresses for hop " + std::to_string(i));
    }
    if (Error e = ipn(i - 1, {"addr", "add", *p4 + "/24", "dev", "dn0"})) return e;
    if (Error e = ipn(i - 1, {"-6", "addr", "add", *p6 + "/64", "dev", "dn0", "nodad"})) return e;
    const bool present = i < last || options.target == LabTarget::Answers;
    if (present) {
      if (Error e = ipn(i, {"addr", "add", hop.v4 + "/24", "dev", "up0"})) return e;
      if (Error e = ipn(i, {"-6", "addr", "add", hop.v6 + "/64", "dev", "up0", "nodad"})) return e;
    }
    if (Error e = ipn(i - 1, {"link", "set", "dn0", "up"})) return e;
    if (Error e = ipn(i, {"link", "set", "up0", "up"})) return e;
  }
  clientV4_ = *partner(hops_[0].v4);
  clientV6_ = *partner(hops_[0].v6);
  const std::string client4 = *network(hops_[0].v4);
  const std::string client6 = *network(hops_[0].v6);
  // Outward: the next node's address. Back: to the client's network
  // through the node before.
  for (std::size_t node = 0; node < last; ++node) {
    if (Error e = ipn(node, {"route", "add", "default", "via", hops_[node].v4})) return e;
    if (Error e = ipn(node, {"-6", "route", "add", "default", "via", hops_[node].v6})) return e;
  }
  for (std::size_t node = 2; node <= last; ++node) {
    if (node == last && options.target != LabTarget::Answers) break;
    if (Error e = ipn(node, {"route", "add", client4, "via", *partner(hops_[node - 1].v4)})) return e;
    if (Error e = ipn(node, {"-6", "route", "add", client6, "via", *partner(hops_[node - 1].v6)})) return e;
  }
  if (options.target == LabTarget::Answers) {
    if (Error e = ipn(last, {"route", "add", "default", "via", *partner(hops_[last - 1].v4)})) return e;
    if (Error e = ipn(last, {"-6", "route", "add", "default", "via", *partner(hops_[last - 1].v6)})) return e;
  }
  if (options.target == LabTarget::NoRoute) {
    const std::size_t router = last - 1;
    if (Error e = ipn(router, {"route", "add", "unreachable", hops_[last - 1].v4 + "/32"})) return e;
    if (Error e = ipn(router, {"-6", "route", "add", "unreachable", hops_[last - 1].v6 + "/128"})) return e;
  }

  for (std::size_t node = 1; node <= last; ++node) {
    const LabHop& hop = hops_[node - 1];
    if (hop.lossPercent <= 0 && !hop.silent) continue;
    if (Error e = in(node, {"nft", "add", "table", "inet", "lab"})) return e;
    if (hop.lossPercent > 0) {
      if (Error e = in(node, {"nft", "add chain inet lab loss { type filter hook forward priority 0 ; }"})) return e;
      if (Error e = in(node, {"nft", "add rule inet lab loss numgen random mod 100 < " +
                                         std::to_string(hop.lossPercent) + " drop"})) {
        return e;
      }
    }
    if (hop.silent) {
      if (Error e = in(node, {"nft", "add chain inet lab quiet { type filter hook output priority 0 ; }"})) return e;
      if (Error e = in(node, {"nft",
                              "add rule inet lab quiet icmp type { echo-reply, destination-unreachable, "
                              "time-exceeded, parameter-problem } drop"})) {
        return e;
      }
      if (Error e = in(node, {"nft",
                              "add rule inet lab quiet icmpv6 type { echo-reply, destination-unreachable, "
                              "time-exceeded, parameter-problem } drop"})) {
        return e;
      }
    }
  }
  return Error();
}

// The first packets over a fresh link wait for IPv6 neighbour discovery
// (and lose a test's first round): the lab is ready once an echo crosses
// the whole route in both families.
Error RouteLab::waitReady(const RouteLabOptions& options) const {
  const std::size_t far = options.target == LabTarget::Answers ? hops_.size() : hops_.size() - 1;
  for (const bool v6 : {false, true}) {
    const std::string to = v6 ? hops_[far - 1].v6 : hops_[far - 1].v4;
    bool ok = false;
    for (int i = 0; i < 20 && !ok; ++i) {
      ok = Run(0, {"ping", v6 ? "-6" : "-4", "-n", "-q", "-c", "1", "-W", "1", to}) == 0;
    }
    if (!ok) return Error::Make("route lab: " + to + " does not answer from the client");
  }
  return Error();
}

// Every interface of every namespace is its loopback or one of the lab's
// veths, whose other end is in another of the lab's namespaces.
Error RouteLab::checkClosed() const {
  for (std::size_t node = 0; node < names_.size(); ++node) {
    std::string out;
    if (RunCapture({"ip", "-n", names_[node], "-o", "link", "show"}, out) != 0) {
      return Error::Make("route lab: cannot list the links of " + names_[node]);
    }
    std::istringstream lines(out);
    std::string line;
    int links = 0;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      ++links;
      if (line.find(": lo: ") != std::string::npos) continue;
      const bool ours = line.find(": up0@") != std::string::npos || line.find(": dn0@") != std::string::npos;
      const std::size_t at = line.find(" link-netns ");
      bool peerInLab = false;
      if (at != std::string::npos) {
        std::string peer = line.substr(at + 12);
        peer = peer.substr(0, peer.find_first_of(" \\\n"));
        for (const auto& n : names_) peerInLab = peerInLab || n == peer;
      }
      if (!ours || !peerInLab) return Error::Make("route lab: " + names_[node] + " has a link out: " + line);
    }
    const int expected = 1 + (node > 0 ? 1 : 0) + (node + 1 < names_.size() ? 1 : 0);
    if (links != expected) return Error::Make("route lab: " + names_[node] + " has unexpected links:\n" + out);
  }
  return Error();
}

Error RouteLab::EnterClient() {
  if (home_ < 0) home_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home_ < 0) return Error::Make("route lab: cannot open this thread's namespace");
  const int fd = open(("/run/netns/" + names_[0]).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::Make("route lab: cannot open the client's namespace");
  const int rc = setns(fd, CLONE_NEWNET);
  close(fd);
  if (rc != 0) return Error::Make("route lab: setns: " + ErrnoText(errno));
  return Error();
}

void RouteLab::LeaveClient() {
  if (home_ < 0) return;
  setns(home_, CLONE_NEWNET);
  close(home_);
  home_ = -1;
}

RouteLab::~RouteLab() {
  LeaveClient();
  std::string ignored;
  for (const auto& n : names_) RunCapture({"ip", "netns", "del", n}, ignored);
}

}  // namespace pelkora::testing
