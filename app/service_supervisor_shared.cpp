// SPDX-License-Identifier: Apache-2.0
// What the supervisor does alike on every platform: its key and its log
// lines. Starting, watching and stopping the service are the platform's
// (service_supervisor.cpp, service_supervisor_windows.cpp).
#include <cstdio>
#include <mutex>
#include <string>

#include "app/service_supervisor.h"

namespace app {

std::string ServiceSupervisor::Key() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_;
}

void ServiceSupervisor::Log(const std::string& line) {
  if (options_.log == nullptr) return;
  const std::string text = "pelkora: " + line + "\n";
  flockfile(options_.log);
  std::fwrite(text.data(), 1, text.size(), options_.log);
  std::fflush(options_.log);
  funlockfile(options_.log);
}

}  // namespace app
