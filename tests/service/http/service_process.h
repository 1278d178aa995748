// SPDX-License-Identifier: Apache-2.0
// The real pelkora-service as a child of a test, on loopback with throwaway
// certificates, and a raw client that speaks bytes over TLS or plain TCP.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace service::testing {

// A folder with ca.pem, server.pem and server.key (tests/support/make-test-cert),
// removed with the object.
class TestCerts {
 public:
  static pelkora::Result<std::unique_ptr<TestCerts>> Make();
  ~TestCerts();
  const std::string& Dir() const { return dir_; }
  std::string CA() const { return dir_ + "/ca.pem"; }
  std::string Cert() const { return dir_ + "/server.pem"; }
  std::string Key() const { return dir_ + "/server.key"; }

 private:
  std::string dir_;
};

class ServiceProcess {
 public:
  struct Extras {
    // Handed over on a pipe with --key-fd.
    std::string key;
    // Its stderr, instead of the file that Log() reads.
    int stderrFd = -1;
  };

  // Starts pelkora-service with `args` (and --ready-fd, --lifeline-fd) and
  // waits for it to be ready. stderr goes to a file (Log()).
  static pelkora::Result<std::unique_ptr<ServiceProcess>> Start(const std::vector<std::string>& args,
                                                                const Extras& extras);
  static pelkora::Result<std::unique_ptr<ServiceProcess>> Start(const std::vector<std::string>& args) {
    return Start(args, Extras{});
  }

  // Runs pelkora-service with `args` to its end; its exit status (-1 if
  // killed or not done within `limit`), stderr in `log`.
  static int RunToExit(const std::vector<std::string>& args, std::string& log,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Kills it (unless it has exited).
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string Log() const;

  // Sends SIGTERM and waits up to `limit`; the exit status, or nullopt when
  // it did not end (it is then killed).
  std::optional<int> Terminate(std::chrono::milliseconds limit);

  // Closes the lifeline and waits up to `limit`, as Terminate.
  std::optional<int> EndLifeline(std::chrono::milliseconds limit);

  // The pids of the service's children now.
  std::vector<pid_t> Children() const;

 private:
  ServiceProcess() = default;
  pid_t pid_ = -1;
  int lifeline_ = -1;
  std::uint16_t port_ = 0;
  std::string logFile_;
};

// The first echo's row on a ping page: on screen while the ping still runs.
inline constexpr const char* kFirstRow = "<tr class=\"ok\"><td class=\"n\">1</td>";

// The path of the built pelkora-service.
std::string ServiceBinary();

// A small data folder written for the tests (removed with the object):
//   8.8.8.0/24                        美国, ISP Level3
//   10/8, 127/8, 192.168/16, ::1      内网IP (as city and ISP, no country)
//   2400:3200::/32                    中国 浙江省 杭州市 阿里云
// Everything else is unknown.
class TestData {
 public:
  static pelkora::Result<std::unique_ptr<TestData>> Make();
  ~TestData();
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

class RawClient {
 public:
  // Connects to 127.0.0.1:port (or `host`); with `caFile` set, TLS verified
  // against it.
  // `from`: the local address to connect from (127.0.0.2 is another client).
  static pelkora::Result<std::unique_ptr<RawClient>> Connect(std::uint16_t port, const std::string& caFile,
                                                             const std::string& host = "127.0.0.1",
                                                             const std::string& from = "");
  ~RawClient();

  bool Send(std::string_view bytes);
  // Reads until `marker` appears (returns at once when it does), end of
  // stream, or `limit`; everything read so far.
  std::string ReadUntil(std::string_view marker, std::chrono::milliseconds limit);
  std::string ReadAll(std::chrono::milliseconds limit) { return ReadUntil({}, limit); }
  // True once the peer has closed (end of stream or error).
  bool Ended() const { return ended_; }
  // Closes at once with a reset, as a vanishing client does.
  void Abort();

 private:
  RawClient() = default;
  int fd_ = -1;
  void* ssl_ = nullptr;  // SSL*
  void* ctx_ = nullptr;  // SSL_CTX*
  bool ended_ = false;
  std::string buffered_;
};

// The HTTP status of a raw reply text ("HTTP/1.1 404 ..." -> 404), or 0.
int StatusOf(std::string_view reply);

}  // namespace service::testing
