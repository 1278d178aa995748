#include <memory>

#include "common/build_config.h"
#include "platform.h"

namespace app {

Platform MakePlatform() {
  Platform p;
  p.openURL = openURL;
  p.copyToClipboard = copyToClipboard;
  p.checkAutoStart = checkAutoStart;
  p.setAutoStart = setAutoStart;
  p.newNotifier = [] { return notifier::New(); };
  p.newClipboard = [] { return clipboard::New(); };
  // The client lives as long as the last lookup that uses it, which may
  // outlast everything else at exit.
  ipquery::ClientOptions options;
  options.baseURL = std::string(pelkora::webBaseURL);
  auto client = std::make_shared<ipquery::Client>(std::move(options));
  p.lookup = [client](std::string_view address) { return client->Get(address); };
  return p;
}

}  // namespace app
