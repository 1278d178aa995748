// SPDX-License-Identifier: Apache-2.0
// The supervisor in a build whose platform has no pelkora-service yet
// (Windows): no service is ever found beside the program, so none is
// supervised, and lookups go to the web base as they do when the service is
// not installed. A supervisor made anyway says so once and never becomes
// ready.
#include <cstdio>
#include <string>
#include <utility>

#include "app/service_supervisor.h"

namespace app {

std::optional<ServicePaths> FindService(const std::string&, const std::vector<std::string>&) { return std::nullopt; }

ServiceSupervisor::ServiceSupervisor(ServiceOptions options)
    : options_(std::move(options)), port_(options_.listen.substr(options_.listen.rfind(':') + 1)) {}

ServiceSupervisor::~ServiceSupervisor() { Stop(); }

void ServiceSupervisor::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_ || stopping_) return;
  started_ = true;
  std::fprintf(options_.log, "pelkora: the bundled service does not run on this platform yet\n");
}

std::string ServiceSupervisor::Key() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_;
}

void ServiceSupervisor::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_ = true;
}

}  // namespace app
