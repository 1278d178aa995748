// SPDX-License-Identifier: Apache-2.0
// The names a tool page shows beside its addresses, as mtr does:
// "name (address)". One object per run: it asks for each address's name
// once (service/dns/names.h answers from its cache, or starts a lookup),
// remembers what it asked, and tells the stream whether a name asked for a
// moment ago is still on its way, so that a row can wait for it a short
// while. No network code.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "address/address.h"
#include "service/dns/names.h"

namespace service::http {

// How long a row waits for its names.
inline constexpr std::chrono::milliseconds kNameWait{1000};

class RunNames {
 public:
  using Clock = std::chrono::steady_clock;
  using Ask = std::function<dns::ReverseNames::Known(const pelkora::Address16&)>;
  // The most addresses one run asks names for.
  static constexpr std::size_t kMaxAsked = 256;

  explicit RunNames(
      Ask ask, std::chrono::milliseconds wait = kNameWait,
      std::function<Clock::time_point()> now = [] { return Clock::now(); });

  struct Seen {
    bool pending = false;             // asked, no answer yet
    std::optional<std::string> name;  // the name, once known
  };
  // An address as a tool printed it ("fe80::1%eth0" too; a zone is left
  // out of the question). Not an address, a loopback one, or past
  // kMaxAsked: no name.
  Seen Name(std::string_view address);

  // Whether a name asked for less than the wait ago has not come yet.
  // Once one has missed its wait, never again for this run.
  bool Waiting();

 private:
  Ask ask_;
  std::chrono::milliseconds wait_;
  std::function<Clock::time_point()> now_;
  struct Asked {
    pelkora::Address16 address{};
    Clock::time_point at{};
    Seen seen;
  };
  std::map<std::string, Asked, std::less<>> asked_;
  bool missed_ = false;
};

// "name (address)", or the address alone when there is no name (or the
// name is the address itself). Plain text.
std::string NamedAddress(std::string_view address, const std::optional<std::string>& name);

// The same for a page: both parts escaped.
std::string NamedAddressHtml(std::string_view address, const std::optional<std::string>& name);

}  // namespace service::http
