// SPDX-License-Identifier: Apache-2.0
// The process-wide lookup client, for the build's web service.
#include <string>
#include <utility>

#include "common/build_config.h"
#include "ipquery/ipquery.h"

namespace ipquery {

pelkora::Result<IPInfo> Get(std::string_view address) {
  // Made on first use and never destroyed: lookup threads are not waited for
  // and may still be running while the process exits.
  static Client* const client = [] {
    ClientOptions options;
    options.baseURL = std::string(pelkora::webBaseURL);
    options.caFile = std::string(pelkora::webCAFile);
    return new Client(std::move(options));
  }();
  return client->Get(address);
}

}  // namespace ipquery
