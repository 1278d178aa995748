// SPDX-License-Identifier: Apache-2.0
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "service/kernel/peer_owner.h"
#include "service/kernel/route_type.h"

namespace service::kernel {
namespace {

// The usual number of the nobody user on Linux. It serves as the group number too.
constexpr uid_t kNobody = 65534;

// Closes its descriptor at the end of the scope, also when an ASSERT leaves the test early. A
// negative number, as a failed socket or accept returns, is left alone.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// A listener on 127.0.0.1 or ::1 and its address.
struct Listener {
  Fd fd;
  sockaddr_storage address{};
  socklen_t length = 0;
  // The port stays 0, so the kernel picks a free one and tests cannot collide on a fixed number.
  explicit Listener(bool v6) {
    fd.fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&address);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *a;
    }
    // The order matters: getsockname comes last and writes the chosen port back into address,
    // which the clients connect to. The chain stops at the first failure, so errno belongs to that
    // call. ADD_FAILURE is used because the ASSERT macros return from the function, which a
    // constructor does not allow.
    if (bind(fd.fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd.fd, 4) != 0 ||
        getsockname(fd.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    }
  }
  // The caller owns the descriptor returned and wraps it in an Fd.
  int Accept() const { return accept4(fd.fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

TEST(PeerOwnersTest, NamesTheUserWhoseSocketConnected) {
  const auto owners = PeerOwners::Open();
  ASSERT_TRUE(owners->Supported()) << owners->Why();
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
    const Listener l(v6);
    const Fd client{socket(l.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ASSERT_EQ(connect(client.fd, reinterpret_cast<const sockaddr*>(&l.address), l.length), 0) << std::strerror(errno);
    const Fd accepted{l.Accept()};
    ASSERT_GE(accepted.fd, 0);
    const auto owner = owners->OwnerOfPeer(accepted.fd);
    ASSERT_TRUE(owner) << owner.error().message();
    EXPECT_EQ(owner.value(), geteuid());
  }
}

TEST(PeerOwnersTest, NamesASecondUser) {
  // Root can be another user; nobody else can.
  ASSERT_EQ(geteuid(), 0u) << "needs root, to connect as nobody";
  const auto owners = PeerOwners::Open();
  ASSERT_TRUE(owners->Supported()) << owners->Why();
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "::1" : "127.0.0.1");
    const Listener l(v6);
    // The pipe keeps the child's socket open during the lookup: the child blocks in read until
    // every write end is closed, which is why it first closes its own copy.
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only async-signal-safe calls: become nobody, connect, wait for the
      // end of the pipe.
      close(hold[1]);
      // The groups go before the user: once the process is no longer root it may not change them.
      if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
          setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(2);
      }
      const int s = socket(l.address.ss_family, SOCK_STREAM, 0);
      if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&l.address), l.length) != 0) _exit(3);
      char c;
      while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(hold[0]);
    const Fd accepted{l.Accept()};
    ASSERT_GE(accepted.fd, 0);
    const auto owner = owners->OwnerOfPeer(accepted.fd);
    // This must come after the lookup and before waitpid: the child ends only when the pipe does,
    // so waiting first would hang.
    close(hold[1]);
    int status = 0;
    waitpid(child, &status, 0);
    // The exit status tells the steps apart: 2 for changing the user, 3 for connecting.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(owner) << owner.error().message();
    EXPECT_EQ(owner.value(), kNobody);
  }
}

TEST(RoutesTest, LoopbackIsLocal) {
  const auto routes = Routes::Open();
  ASSERT_TRUE(routes->Supported()) << routes->Why();
  const pelkora::Address16 v4{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 1, 2, 3};
  pelkora::Address16 v6{};
  v6[15] = 1;
  for (const auto& a : {v4, v6}) {
    const auto type = routes->TypeOf(a);
    ASSERT_TRUE(type) << type.error().message();
    EXPECT_EQ(type.value(), RouteType::Local);
  }
}

}  // namespace
}  // namespace service::kernel
