// SPDX-License-Identifier: Apache-2.0
// Caps on what clients hold at once (tool runs, connections): overall and
// per client. A slot is held for the life of the returned token; dropping it
// frees the slot. Thread-safe.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "address/address.h"

namespace service::tools {

// The limiter's client keys are the address part's (pelkora::ClientKey).
using pelkora::ClientKey;

class RunLimiter : public std::enable_shared_from_this<RunLimiter> {
 public:
  class Slot {
   public:
    Slot(Slot&&) noexcept;
    Slot& operator=(Slot&&) noexcept;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot();

   private:
    friend class RunLimiter;
    Slot(std::shared_ptr<RunLimiter> owner, std::string client);
    std::shared_ptr<RunLimiter> owner_;
    std::string client_;
  };

  static std::shared_ptr<RunLimiter> Make(std::size_t maxTotal, std::size_t maxPerClient);

  // A slot, or nullopt when either cap is reached.
  std::optional<Slot> TryAcquire(const std::string& client);
  std::size_t Running() const;

 private:
  RunLimiter(std::size_t maxTotal, std::size_t maxPerClient);
  void release(const std::string& client);

  const std::size_t maxTotal_;
  const std::size_t maxPerClient_;
  mutable std::mutex mu_;
  std::size_t total_ = 0;                         // guarded by mu_
  std::map<std::string, std::size_t> perClient_;  // guarded by mu_
};

}  // namespace service::tools
