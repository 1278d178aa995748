#include "ipquery/ipquery.h"

namespace ipquery {

pelkora::Result<IPInfo> DecodeReply(std::string_view) {
  return pelkora::Error::Make("not implemented");
}

}  // namespace ipquery
