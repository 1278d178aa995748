#include "ipquery/ipquery.h"

namespace ipquery {

struct Client::Impl {
  ClientOptions options;
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>(Impl{std::move(options)})) {}
Client::~Client() = default;

pelkora::Result<IPInfo> Client::Get(std::string_view) { return pelkora::Error::Make("not implemented"); }

pelkora::Result<IPInfo> Get(std::string_view address) {
  static Client client(ClientOptions{});
  return client.Get(address);
}

}  // namespace ipquery
