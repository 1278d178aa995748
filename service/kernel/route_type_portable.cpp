// SPDX-License-Identifier: Apache-2.0
// Systems whose routes the service does not ask about.
#include "service/kernel/route_type.h"

namespace service::kernel {

std::unique_ptr<Routes> Routes::Open() {
  std::unique_ptr<Routes> r(new Routes);
  r->why_ = "this system's routes are not asked about";
  return r;
}

Routes::~Routes() = default;

pelkora::Result<RouteType> Routes::TypeOf(const pelkora::Address16& /*address*/) const {
  return pelkora::Error::Make(why_);
}

}  // namespace service::kernel
