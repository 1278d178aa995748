// SPDX-License-Identifier: Apache-2.0
// The test web service (ipservice.py beside this file) as a child process: an
// HTTPS server on loopback with a CA and certificate made for this run.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "common/error.h"

namespace pelkora::testing {

class IPService {
 public:
  // Makes the certificates, starts the service and waits (bounded) until it
  // listens. It serves plain HTTP on a second port too.
  static Result<std::unique_ptr<IPService>> Start();

  // Stops the service and removes its files.
  ~IPService();
  IPService(const IPService&) = delete;
  IPService& operator=(const IPService&) = delete;

  // "https://127.0.0.1:<port>/" and "http://127.0.0.1:<port>/".
  const std::string& BaseURL() const { return baseURL_; }
  const std::string& PlainBaseURL() const { return plainBaseURL_; }

  // The CA that signed the service's certificate, and an unrelated one.
  std::string CAFile() const { return dir_ + "/ca.pem"; }
  std::string OtherCAFile() const { return dir_ + "/other-ca.pem"; }

  // Replaces the script (JSON, as documented in ipservice.py).
  Error SetScript(const std::string& json);
  // Clears the connection counters and the request log.
  Error Reset();
  // The /__control/stats JSON text.
  Result<std::string> Stats();

 private:
  IPService() = default;
  Result<std::string> control(const char* method, const std::string& path, const std::string& body);

  std::string dir_;
  pid_t pid_ = -1;
  int lifeline_ = -1;  // the service exits when this is closed
  std::string baseURL_;
  std::string plainBaseURL_;
};

}  // namespace pelkora::testing
