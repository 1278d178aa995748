// SPDX-License-Identifier: Apache-2.0
// A build without c-ares (Windows: Debian has no mingw-w64 build of it):
// every question fails at once, so that no name is shown rather than a
// wrong one, and a name given as a target is refused with the reason.
#include "service/dns/resolver.h"

namespace service::dns {

struct Resolver::Impl {};

namespace {
constexpr const char* kWhy = "this build of pelkora-service looks up no names (it has no DNS resolver)";
}  // namespace

pelkora::Result<std::shared_ptr<Resolver>> Resolver::Start(const ResolverOptions& /*options*/) {
  return std::shared_ptr<Resolver>(new Resolver(std::make_unique<Impl>()));
}

Resolver::Resolver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Resolver::~Resolver() = default;

void Resolver::Reverse(const pelkora::Address16& /*address*/, ReverseDone done) { done(ReverseAnswer{}); }

void Resolver::Forward(std::string /*name*/, bool /*ipv6*/, ForwardDone done) {
  ForwardAnswer a;
  a.why = kWhy;
  done(std::move(a));
}

}  // namespace service::dns
