// SPDX-License-Identifier: Apache-2.0
#include "app/detection.h"

#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/messages.h"
#include "app/tool_links.h"
#include "common/text.h"
#include "ipquery/ipquery.h"

namespace app {
namespace {

using pelkora::Error;

// One lookup, on a thread of its own that holds the state it touches: the
// application may end while a lookup still waits for its reply.
void LookupTask(const std::shared_ptr<AppState>& s, const Detection& d) {
  pelkora::Result<ipquery::IPInfo> reply = !s->ServiceUp()      ? Error::Make("the web service is not running")
                                           : s->platform.lookup ? s->platform.lookup(d.address)
                                                                : Error::Make("no lookup service");
  if (!reply || reply.value().Ret != 0) {
    // The item keeps the bare address it was given at the detection.
    if (!reply) s->Show(messages::LookupFailed(d.address));
    return;
  }
  const ipquery::IPInfo& info = reply.value();
  s->Show(messages::PublicAddress(d.address, info), NotificationButtons(), UserData(d.address, d.ipv6));
  s->RetitleIfCurrent(d, messages::PublicTitle(d.address, info));
}

// Reports a private address at once; a public one when its lookup answers.
void QueryAndNotify(const std::shared_ptr<AppState>& s, const Detection& d) {
  const bool isPrivate = d.ipv6 ? ipquery::IsPrivateIPv6(d.address) : ipquery::IsPrivateIP(d.address);
  if (isPrivate) {
    s->Show(messages::PrivateAddress(d.address, d.ipv6), NotificationButtons(), UserData(d.address, d.ipv6));
    s->RetitleIfCurrent(d, messages::PrivateTitle(d.address));
    return;
  }
  // The item shows at once the address that it copies and that the tool
  // items act on; the reply, if it is still the current detection's, adds
  // the location.
  s->RetitleIfCurrent(d, d.address);
  std::thread([s, d] { LookupTask(s, d); }).detach();
}

}  // namespace

void ProcessIPAddress(const std::shared_ptr<AppState>& s, std::string_view text) {
  std::string_view v4 = ipquery::IPv4Pattern.FindString(text);
  if (!v4.empty()) {
    QueryAndNotify(s, s->SetCurrent(v4, false));
    return;
  }
  std::string_view v6 = ipquery::ExtractIPv6(text);
  if (!v6.empty()) QueryAndNotify(s, s->SetCurrent(v6, true));
}

void HandleClipboardText(const std::shared_ptr<AppState>& s, const std::string& text) {
  std::string_view trimmed = pelkora::TrimSpace(text);
  {
    // The mark covers only the next report. The watcher reports a text only
    // when it differs from the last one it saw, so our copy, if it changed
    // the clipboard at all, is that next report; any other text means that
    // it did not (the clipboard already held it) or that the user has copied
    // since. A mark kept past that would swallow the user's own later copy.
    std::lock_guard<std::mutex> lock(s->copiedMu);
    const bool ours = !s->lastCopiedText.empty() && trimmed == s->lastCopiedText;
    s->lastCopiedText.clear();
    if (ours) return;
  }
  if (trimmed.empty()) return;
  ProcessIPAddress(s, trimmed);
}

}  // namespace app
