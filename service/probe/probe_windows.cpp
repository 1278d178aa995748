// SPDX-License-Identifier: Apache-2.0
// Probes on Windows through the ICMP API, which needs no privilege: each
// probe is its own IcmpSendEcho2 (Icmp6SendEcho2) call with its own event
// and reply buffer, its hop limit in IP_OPTION_INFORMATION's Ttl. The
// system matches each answer to its call, and the reply's status says what
// came (icmp_status.h). Only echo requests can go out this way: UDP and TCP
// probes are not offered here.
#include <winsock2.h>
#include <ws2tcpip.h>
// (after winsock2.h)
#include <windows.h>
// (after windows.h)
#include <iphlpapi.h>
// (after iphlpapi.h, which declares its types)
#include <icmpapi.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/wide_windows.h"
#include "service/probe/icmp_status.h"
#include "service/probe/probe.h"

namespace service::probe {
namespace {

// The system's own wait for each request; the prober forgets a probe
// sooner, and a forgotten request's buffer is kept until it ends.
constexpr DWORD kRequestTimeoutMs = static_cast<DWORD>(kMaxInterval.count());
// Beyond the reply (ICMP_ECHO_REPLY or ICMPV6_ECHO_REPLY) and the echoed
// payload: room for an ICMP error's quoted bytes (an IP header with its
// options and 8 bytes) and the status block the system keeps at the
// buffer's end.
constexpr DWORD kReplySpare = 60 + 8 + 2 * sizeof(void*) + 64;

// The IPv6 reply, as Microsoft documents it (ICMPV6_ECHO_REPLY_LH, with
// IPV6_ADDRESS_EX byte-packed); mingw-w64's headers lack the one and
// declare the other unpacked.
#pragma pack(push, 1)
struct Ipv6AddressEx {
  USHORT sin6_port;
  ULONG sin6_flowinfo;
  USHORT sin6_addr[8];
  ULONG sin6_scope_id;
};
#pragma pack(pop)
struct Icmpv6EchoReply {
  Ipv6AddressEx Address;
  ULONG Status;
  unsigned int RoundTripTime;
};
static_assert(sizeof(Ipv6AddressEx) == 26 && offsetof(Icmpv6EchoReply, Status) == 28);

struct Probe {
  HANDLE event = nullptr;
  std::vector<std::uint8_t> reply;
  std::vector<std::uint8_t> payload;
  Clock::time_point sentAt;
};

class WindowsTransport final : public ProbeTransport {
 public:
  WindowsTransport(HANDLE icmp, const TransportRequest& r)
      : icmp_(icmp),
        target_(r.target),
        v6_(!pelkora::IsIPv4Mapped(r.target)),
        payloadSize_(static_cast<WORD>(r.payloadSize)),
        replySize_(static_cast<DWORD>((v6_ ? sizeof(Icmpv6EchoReply) : sizeof(ICMP_ECHO_REPLY)) + payloadSize_ +
                                      kReplySpare)) {}

  ~WindowsTransport() override {
    // Closing the handle ends the requests still out; each buffer stays
    // until its request has ended, and is left to the system where one
    // does not end within its own time.
    IcmpCloseHandle(icmp_);
    for (auto& [id, p] : probes_) retire(std::move(p));
    for (auto& p : retired_) {
      if (WaitForSingleObject(p->event, kRequestTimeoutMs + 1000) == WAIT_OBJECT_0) {
        CloseHandle(p->event);
      } else {
        static_cast<void>(p.release());  // the system may still write into it
      }
    }
  }

  Clock::time_point Now() const override { return Clock::now(); }

  pelkora::Error Send(std::uint32_t id, int ttl) override {
    auto p = std::make_unique<Probe>();
    p->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (p->event == nullptr) return pelkora::Error::Make("CreateEvent: " + pelkora::WindowsErrorText(GetLastError()));
    p->reply.resize(replySize_);
    p->payload = EchoPayload(id, payloadSize_);
    IP_OPTION_INFORMATION options{};
    options.Ttl = static_cast<UCHAR>(ttl);
    p->sentAt = Clock::now();
    DWORD rc = 0;
    if (v6_) {
      sockaddr_in6 source{};
      source.sin6_family = AF_INET6;
      sockaddr_storage ss{};
      pelkora::ToSockaddr(target_, 0, ss);
      auto* dest = reinterpret_cast<sockaddr_in6*>(&ss);
      rc = Icmp6SendEcho2(icmp_, p->event, nullptr, nullptr, &source, dest, p->payload.data(), payloadSize_, &options,
                          p->reply.data(), replySize_, kRequestTimeoutMs);
    } else {
      IPAddr dest = 0;
      std::memcpy(&dest, target_.data() + 12, sizeof dest);
      rc = IcmpSendEcho2(icmp_, p->event, nullptr, nullptr, dest, p->payload.data(), payloadSize_, &options,
                         p->reply.data(), replySize_, kRequestTimeoutMs);
    }
    // An asynchronous call answers 0 with ERROR_IO_PENDING once it is out.
    const DWORD err = rc == 0 ? GetLastError() : ERROR_SUCCESS;
    if (rc == 0 && err != ERROR_IO_PENDING) {
      CloseHandle(p->event);
      return pelkora::Error::Make(std::string(v6_ ? "Icmp6SendEcho2: " : "IcmpSendEcho2: ") + errorText(err));
    }
    probes_[id] = std::move(p);
    return pelkora::Error();
  }

  std::vector<Answer> Wait(Clock::time_point until) override {
    std::vector<Answer> answers;
    for (;;) {
      collect(answers);
      if (!answers.empty()) return answers;
      const auto now = Clock::now();
      if (now >= until) return answers;
      // WaitForMultipleObjects takes at most 64 handles: with more probes
      // out, it waits on the first 64 a little at a time.
      std::vector<HANDLE> events;
      for (const auto& [id, p] : probes_) {
        if (events.size() == MAXIMUM_WAIT_OBJECTS) break;
        events.push_back(p->event);
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      if (events.size() < probes_.size()) left = std::min(left, std::chrono::milliseconds(10));
      const DWORD ms = static_cast<DWORD>(left.count());
      if (events.empty()) {
        Sleep(ms);
        continue;
      }
      WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, ms);
    }
  }

  void Forget(std::uint32_t id) override {
    const auto it = probes_.find(id);
    if (it == probes_.end()) return;
    retire(std::move(it->second));
    probes_.erase(it);
  }

 private:
  // A request whose answer is no longer wanted: its event is closed once
  // the request has ended, not before.
  void retire(std::unique_ptr<Probe> p) {
    if (WaitForSingleObject(p->event, 0) == WAIT_OBJECT_0) {
      CloseHandle(p->event);
      return;
    }
    retired_.push_back(std::move(p));
  }

  // The requests that have ended: their answers into `answers`, and the
  // ended forgotten ones let go.
  void collect(std::vector<Answer>& answers) {
    const auto at = Clock::now();
    for (auto it = probes_.begin(); it != probes_.end();) {
      Probe& p = *it->second;
      if (WaitForSingleObject(p.event, 0) != WAIT_OBJECT_0) {
        ++it;
        continue;
      }
      Answer a;
      a.probe = it->first;
      if (read(p, a)) {
        a.ms = std::chrono::duration<double, std::milli>(at - p.sentAt).count();
        answers.push_back(a);
      }
      CloseHandle(p.event);
      it = probes_.erase(it);
    }
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (WaitForSingleObject((*it)->event, 0) == WAIT_OBJECT_0) {
        CloseHandle((*it)->event);
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The reply of an ended request; true when something answered.
  bool read(Probe& p, Answer& a) const {
    ULONG status = 0;
    if (v6_) {
      if (Icmp6ParseReplies(p.reply.data(), replySize_) == 0) return false;
      Icmpv6EchoReply r;
      std::memcpy(&r, p.reply.data(), sizeof r);
      status = r.Status;
      std::memcpy(a.from.data(), r.Address.sin6_addr, 16);
    } else {
      if (IcmpParseReplies(p.reply.data(), replySize_) == 0) return false;
      ICMP_ECHO_REPLY r;
      std::memcpy(&r, p.reply.data(), sizeof r);
      status = r.Status;
      std::uint8_t b[4];
      std::memcpy(b, &r.Address, sizeof b);
      a.from = pelkora::MappedIPv4(b[0], b[1], b[2], b[3]);
      // An echo reply carries our payload back, whole: it must be this
      // probe's. Its Data points into the reply buffer.
      if (status == IP_SUCCESS) {
        if (r.DataSize != payloadSize_ || r.Data == nullptr || !inReply(p, r.Data, payloadSize_) ||
            std::memcmp(r.Data, p.payload.data(), payloadSize_) != 0) {
          return false;
        }
        // The reply's own TTL, as the system read it from its IP header.
        a.ttl = r.Options.Ttl;
      }
    }
    const auto meaning = IcmpStatusMeaning(status, v6_);
    if (!meaning) return false;
    if (meaning->kind == AnswerKind::Reached && a.from != target_) return false;
    a.kind = meaning->kind;
    a.type = meaning->type;
    a.code = meaning->code;
    return true;
  }

  // What the system says of a failed request: an IP_* status has words of
  // its own (GetIpErrorString), other codes the system's message.
  static std::string errorText(DWORD code) {
    if (code >= IP_STATUS_BASE && code <= IP_STATUS_BASE + 100) {
      wchar_t text[256];
      DWORD size = static_cast<DWORD>(std::size(text));
      if (GetIpErrorString(code, text, &size) == NO_ERROR) {
        std::wstring_view words(text);
        while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' || words.back() == L'.')) {
          words.remove_suffix(1);
        }
        if (!words.empty()) return pelkora::Utf8FromWide(words) + " (IP status " + std::to_string(code) + ")";
      }
    }
    return pelkora::WindowsErrorText(code);
  }

  // Whether `size` bytes at `data` lie inside the probe's reply buffer.
  static bool inReply(const Probe& p, const void* data, std::size_t size) {
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const auto begin = reinterpret_cast<std::uintptr_t>(p.reply.data());
    return at >= begin && at - begin <= p.reply.size() && size <= p.reply.size() - (at - begin);
  }

  HANDLE icmp_;
  const pelkora::Address16 target_;
  const bool v6_;
  const WORD payloadSize_;
  const DWORD replySize_;
  std::map<std::uint32_t, std::unique_ptr<Probe>> probes_;
  std::vector<std::unique_ptr<Probe>> retired_;
};

}  // namespace

pelkora::Result<std::unique_ptr<ProbeTransport>> MakeTransport(const TransportRequest& request) {
  if (request.protocol != ProbeProtocol::Icmp) {
    return pelkora::Error::Make("only ICMP probes on this system");
  }
  if (request.payloadSize < kMinEchoPayload || request.payloadSize > kMaxEchoPayload) {
    return pelkora::Error::Make("echo payload of " + std::to_string(request.payloadSize) + " bytes");
  }
  const bool v6 = !pelkora::IsIPv4Mapped(request.target);
  const HANDLE icmp = v6 ? Icmp6CreateFile() : IcmpCreateFile();
  if (icmp == INVALID_HANDLE_VALUE) {
    return pelkora::Error::Make(std::string(v6 ? "Icmp6CreateFile: " : "IcmpCreateFile: ") +
                                pelkora::WindowsErrorText(GetLastError()));
  }
  return std::unique_ptr<ProbeTransport>(new WindowsTransport(icmp, request));
}

}  // namespace service::probe
