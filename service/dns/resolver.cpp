// SPDX-License-Identifier: Apache-2.0
#include "service/dns/resolver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ares.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace service::dns {

namespace {

struct Question {
  bool reverse = true;
  pelkora::Address16 address{};
  std::string name;
  bool ipv6 = false;
  Resolver::ReverseDone reverseDone;
  Resolver::ForwardDone forwardDone;
};

std::once_flag gLibraryInit;
int gLibraryStatus = ARES_SUCCESS;

bool setPipeFlags(int fd) {
  const int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

struct Resolver::Impl {
  ares_channel channel = nullptr;
  int wakeRead = -1;
  int wakeWrite = -1;
  std::size_t maxPending = 0;

  std::mutex mu;
  std::deque<Question> queue;  // guarded by mu
  std::size_t open = 0;        // guarded by mu: queued and asked, not yet answered
  bool stop = false;           // guarded by mu

  // The resolver thread's alone: c-ares' sockets and what it waits for on each.
  std::map<ares_socket_t, short> sockets;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      {
        std::lock_guard lock(mu);
        stop = true;
      }
      wake();
      thread.join();
    }
    if (channel != nullptr) ares_destroy(channel);
    if (wakeRead >= 0) close(wakeRead);
    if (wakeWrite >= 0) close(wakeWrite);
  }

  void wake() const {
    const char b = 1;
    // Full: the thread has a wake-up waiting already.
    while (write(wakeWrite, &b, 1) < 0 && errno == EINTR) {
    }
  }

  // Takes a question, or answers at once that there are too many.
  bool admit() {
    std::lock_guard lock(mu);
    if (open >= maxPending || stop) return false;
    ++open;
    return true;
  }
  void answered() {
    std::lock_guard lock(mu);
    --open;
  }

  void enqueue(Question q) {
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(q));
    }
    wake();
  }

  static void onSocketState(void* data, ares_socket_t s, int readable, int writable) {
    auto* self = static_cast<Impl*>(data);
    const short events = static_cast<short>((readable != 0 ? POLLIN : 0) | (writable != 0 ? POLLOUT : 0));
    if (events == 0) {
      self->sockets.erase(s);
    } else {
      self->sockets[s] = events;
    }
  }

  struct Asked {
    Impl* impl;
    Question question;
  };

  // After the servers, c-ares looks in the hosts file, whose "not found"
  // would stand for the servers' silence: a question that timed out and
  // found nothing failed.
  static int finalStatus(int status, int timeouts) {
    return status == ARES_ENOTFOUND && timeouts > 0 ? ARES_ETIMEOUT : status;
  }

  static void onReverse(void* arg, int status, int timeouts, hostent* host) {
    std::unique_ptr<Asked> asked(static_cast<Asked*>(arg));
    if (status == ARES_EDESTRUCTION) return;
    status = finalStatus(status, timeouts);
    ReverseAnswer a;
    if (status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr && host->h_name[0] != '\0') {
      a.kind = ReverseAnswer::Kind::Name;
      a.name = host->h_name;
    } else if (status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_SUCCESS) {
      a.kind = ReverseAnswer::Kind::NoName;
    }
    asked->impl->answered();
    asked->question.reverseDone(std::move(a));
  }

  static void onForward(void* arg, int status, int timeouts, ares_addrinfo* result) {
    std::unique_ptr<Asked> asked(static_cast<Asked*>(arg));
    if (status == ARES_EDESTRUCTION) {
      if (result != nullptr) ares_freeaddrinfo(result);
      return;
    }
    status = finalStatus(status, timeouts);
    ForwardAnswer a;
    if (status == ARES_SUCCESS && result != nullptr) {
      for (const ares_addrinfo_node* n = result->nodes; n != nullptr; n = n->ai_next) {
        pelkora::Address16 address{};
        if (n->ai_family == AF_INET && n->ai_addr != nullptr) {
          const auto* sin = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
          address[10] = 0xff;
          address[11] = 0xff;
          std::memcpy(address.data() + 12, &sin->sin_addr, 4);
        } else if (n->ai_family == AF_INET6 && n->ai_addr != nullptr) {
          const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
          std::memcpy(address.data(), &sin6->sin6_addr, 16);
        } else {
          continue;
        }
        bool seen = false;
        for (const auto& b : a.addresses) seen = seen || b == address;
        if (!seen) a.addresses.push_back(address);
      }
    }
    if (result != nullptr) ares_freeaddrinfo(result);
    if (!a.addresses.empty()) {
      a.kind = ForwardAnswer::Kind::Addresses;
    } else if (status == ARES_ENOTFOUND || status == ARES_ENODATA || status == ARES_SUCCESS) {
      a.kind = ForwardAnswer::Kind::NoSuchName;
    } else {
      a.why = ares_strerror(status);
    }
    asked->impl->answered();
    asked->question.forwardDone(std::move(a));
  }

  void ask(Question q) {
    auto* asked = new Asked{this, std::move(q)};
    const Question& question = asked->question;
    if (question.reverse) {
      if (pelkora::IsIPv4Mapped(question.address)) {
        ares_gethostbyaddr(channel, question.address.data() + 12, 4, AF_INET, onReverse, asked);
      } else {
        ares_gethostbyaddr(channel, question.address.data(), 16, AF_INET6, onReverse, asked);
      }
      return;
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = question.ipv6 ? AF_INET6 : AF_INET;
    hints.ai_flags = ARES_AI_NOSORT;
    ares_getaddrinfo(channel, question.name.c_str(), nullptr, &hints, onForward, asked);
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      std::deque<Question> take;
      {
        std::lock_guard lock(mu);
        if (stop) break;
        take.swap(queue);
      }
      for (auto& q : take) ask(std::move(q));
      fds.clear();
      fds.push_back(pollfd{wakeRead, POLLIN, 0});
      for (const auto& [s, events] : sockets) fds.push_back(pollfd{s, events, 0});
      timeval tv{};
      int waitMs = -1;
      if (const timeval* t = ares_timeout(channel, nullptr, &tv)) {
        waitMs = static_cast<int>(t->tv_sec * 1000 + (t->tv_usec + 999) / 1000);
      }
      const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), waitMs);
      if (ready < 0 && errno != EINTR) break;
      if ((fds[0].revents & POLLIN) != 0) {
        char buf[64];
        while (read(wakeRead, buf, sizeof buf) > 0) {
        }
      }
      for (std::size_t i = 1; i < fds.size() && ready > 0; ++i) {
        const short r = fds[i].revents;
        if (r == 0) continue;
        ares_process_fd(channel, (r & (POLLIN | POLLERR | POLLHUP)) != 0 ? fds[i].fd : ARES_SOCKET_BAD,
                        (r & POLLOUT) != 0 ? fds[i].fd : ARES_SOCKET_BAD);
      }
      // Questions whose time is up.
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
  }
};

pelkora::Result<std::shared_ptr<Resolver>> Resolver::Start(const ResolverOptions& options) {
  std::call_once(gLibraryInit, [] { gLibraryStatus = ares_library_init(ARES_LIB_INIT_ALL); });
  if (gLibraryStatus != ARES_SUCCESS) {
    return pelkora::Error::Make(std::string("cannot start c-ares: ") + ares_strerror(gLibraryStatus));
  }
  std::string csv;
  for (const std::string& text : options.servers) {
    const auto server = ParseServer(text);
    if (!server) return pelkora::Error::Make("not a DNS server: '" + text + "' (ADDR, ADDR:PORT or [IPv6]:PORT)");
    if (!csv.empty()) csv += ',';
    const bool v4 = pelkora::IsIPv4Mapped(server->address);
    csv += v4 ? pelkora::AddressText(server->address) : "[" + pelkora::AddressText(server->address) + "]";
    csv += ":" + std::to_string(server->port);
  }
  auto impl = std::make_unique<Impl>();
  impl->maxPending = options.maxPending;
  int p[2];
  if (pipe(p) != 0) return pelkora::Error::Make(std::string("pipe: ") + std::strerror(errno));
  impl->wakeRead = p[0];
  impl->wakeWrite = p[1];
  if (!setPipeFlags(p[0]) || !setPipeFlags(p[1])) {
    return pelkora::Error::Make(std::string("fcntl: ") + std::strerror(errno));
  }
  ares_options ao{};
  ao.timeout = static_cast<int>(options.timeout.count());
  ao.tries = options.tries;
  ao.sock_state_cb = &Impl::onSocketState;
  ao.sock_state_cb_data = impl.get();
  const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;
  if (const int st = ares_init_options(&impl->channel, &ao, mask); st != ARES_SUCCESS) {
    impl->channel = nullptr;
    return pelkora::Error::Make(std::string("cannot start the resolver: ") + ares_strerror(st));
  }
  if (!csv.empty()) {
    if (const int st = ares_set_servers_ports_csv(impl->channel, csv.c_str()); st != ARES_SUCCESS) {
      return pelkora::Error::Make(std::string("cannot use the DNS servers: ") + ares_strerror(st));
    }
  }
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::shared_ptr<Resolver>(new Resolver(std::move(impl)));
}

Resolver::Resolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resolver::~Resolver() = default;

void Resolver::Reverse(const pelkora::Address16& address, ReverseDone done) {
  if (!impl_->admit()) {
    done(ReverseAnswer{});
    return;
  }
  Question q;
  q.reverse = true;
  q.address = address;
  q.reverseDone = std::move(done);
  impl_->enqueue(std::move(q));
}

void Resolver::Forward(std::string name, bool ipv6, ForwardDone done) {
  if (!impl_->admit()) {
    ForwardAnswer a;
    a.why = "too many lookups at once";
    done(std::move(a));
    return;
  }
  Question q;
  q.reverse = false;
  q.name = std::move(name);
  q.ipv6 = ipv6;
  q.forwardDone = std::move(done);
  impl_->enqueue(std::move(q));
}

}  // namespace service::dns
