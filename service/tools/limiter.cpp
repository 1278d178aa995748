// SPDX-License-Identifier: Apache-2.0
#include "service/tools/limiter.h"

#include <algorithm>
#include <utility>

namespace service::tools {

RunLimiter::Slot::Slot(std::shared_ptr<RunLimiter> owner, std::string client)
    : owner_(std::move(owner)), client_(std::move(client)) {}

RunLimiter::Slot::Slot(Slot&& other) noexcept : owner_(std::move(other.owner_)), client_(std::move(other.client_)) {}

RunLimiter::Slot& RunLimiter::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->release(client_);
    owner_ = std::move(other.owner_);
    client_ = std::move(other.client_);
  }
  return *this;
}

RunLimiter::Slot::~Slot() {
  if (owner_) owner_->release(client_);
}

std::shared_ptr<RunLimiter> RunLimiter::Make(std::size_t maxTotal, std::size_t maxPerClient) {
  return std::shared_ptr<RunLimiter>(new RunLimiter(maxTotal, maxPerClient));
}

RunLimiter::RunLimiter(std::size_t maxTotal, std::size_t maxPerClient)
    : maxTotal_(maxTotal), maxPerClient_(maxPerClient) {}

std::optional<RunLimiter::Slot> RunLimiter::TryAcquire(const std::string& client) {
  {
    std::lock_guard lock(mu_);
    if (total_ >= maxTotal_ || maxPerClient_ == 0) return std::nullopt;
    auto it = perClient_.find(client);
    if (it != perClient_.end() && it->second >= maxPerClient_) return std::nullopt;
    ++total_;
    if (it == perClient_.end()) {
      perClient_.emplace(client, 1);
    } else {
      ++it->second;
    }
  }
  return Slot(shared_from_this(), client);
}

std::size_t RunLimiter::Running() const {
  std::lock_guard lock(mu_);
  return total_;
}

void RunLimiter::release(const std::string& client) {
  std::lock_guard lock(mu_);
  --total_;
  // A client without a run leaves no entry behind: the map stays as large
  // as the number of clients running something.
  if (auto it = perClient_.find(client); it != perClient_.end() && --it->second == 0) perClient_.erase(it);
}

}  // namespace service::tools
