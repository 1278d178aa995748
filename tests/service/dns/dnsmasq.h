// SPDX-License-Identifier: Apache-2.0
// A DNS server for a test: dnsmasq on one loopback address and port,
// answering only from the records it is given (--no-resolv, --no-hosts:
// it never asks anyone else), names under `lab.test` and the reverse zones
// of the test's ranges answered as local (a name it has no record of does
// not exist). Killed with the object.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/spawn.h"

namespace service::testing {

class Dnsmasq {
 public:
  // `records`: dnsmasq options such as "--ptr-record=1.113.0.203.in-addr.arpa,r1.lab.test"
  // or "--address=/www.lab.test/203.0.113.9".
  static pelkora::Result<std::unique_ptr<Dnsmasq>> Start(const std::string& address, int port,
                                                         const std::vector<std::string>& records) {
    std::vector<std::string> argv = {PELKORA_DNSMASQ,
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--no-negcache",
                                     "--bind-interfaces",
                                     "--listen-address=" + address,
                                     "--port=" + std::to_string(port),
                                     "--pid-file=",
                                     "--user=root",
                                     "--local=/lab.test/",
                                     "--local=/in-addr.arpa/",
                                     "--local=/ip6.arpa/"};
    argv.insert(argv.end(), records.begin(), records.end());
    pelkora::SpawnRequest r;
    r.argv = argv;
    r.err = pelkora::ChildStream::Inherit();
    auto pid = pelkora::Spawn(r);
    if (!pid) return pelkora::Error::Make("cannot start dnsmasq: " + pid.error().message());
    auto d = std::unique_ptr<Dnsmasq>(new Dnsmasq);
    d->pid_ = pid.value();
    return d;
  }
  ~Dnsmasq() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  // Whether it is still running (it exits at once on a bad option or a
  // port it cannot bind).
  bool Running() const {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  Dnsmasq() = default;
  pid_t pid_ = -1;
};

}  // namespace service::testing
