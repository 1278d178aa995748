// SPDX-License-Identifier: Apache-2.0
#include "service/http/names.h"

#include <utility>

#include "service/http/html.h"

namespace service::http {

RunNames::RunNames(Ask ask, std::chrono::milliseconds wait, std::function<Clock::time_point()> now)
    : ask_(std::move(ask)), wait_(wait), now_(std::move(now)) {}

RunNames::Seen RunNames::Name(std::string_view address) {
  auto it = asked_.find(address);
  if (it == asked_.end()) {
    const auto parsed = pelkora::ParseAddress(address.substr(0, address.find('%')));
    // A loopback address never left this machine: its name is the
    // machine's own, and tells nothing.
    if (!parsed || pelkora::IsLoopback(*parsed) || asked_.size() >= kMaxAsked) return {};
    it = asked_.emplace(std::string(address), Asked{*parsed, now_(), Seen{true, std::nullopt}}).first;
  }
  Asked& a = it->second;
  if (a.seen.pending) {
    const auto known = ask_(a.address);
    if (known.state != dns::ReverseNames::Known::State::Pending) {
      a.seen.pending = false;
      if (known.state == dns::ReverseNames::Known::State::Name) a.seen.name = known.name;
    }
  }
  return a.seen;
}

bool RunNames::Waiting() {
  if (missed_) return false;
  const auto now = now_();
  bool waiting = false;
  for (auto& [text, a] : asked_) {
    if (!a.seen.pending || !Name(text).pending) continue;
    // One name missed its wait: the server is slow, and the rows of this
    // run wait no more (their names come late, if at all), so that the
    // waits cannot add up hop by hop.
    if (now - a.at >= wait_) {
      missed_ = true;
      return false;
    }
    waiting = true;
  }
  return waiting;
}

std::string NamedAddress(std::string_view address, const std::optional<std::string>& name) {
  if (!name || name->empty() || *name == address) return std::string(address);
  return *name + " (" + std::string(address) + ")";
}

std::string NamedAddressHtml(std::string_view address, const std::optional<std::string>& name) {
  if (!name || name->empty() || *name == address) return HtmlEscape(address);
  return HtmlEscape(*name) + " (" + HtmlEscape(address) + ")";
}

}  // namespace service::http
