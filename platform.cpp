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
  // The process-wide client: the build's web service, never destroyed, so a
  // lookup may still run while the process ends.
  p.lookup = [](std::string_view address) { return ipquery::Get(address); };
  return p;
}

}  // namespace app
