// SPDX-License-Identifier: Apache-2.0
// macOS: open, pbcopy, and a per-user launchd agent.
#import <Foundation/Foundation.h>

#include <cstdlib>

#include "app/autostart.h"
#include "app/launch.h"
#include "app/platform.h"

namespace app {
namespace {

Launcher& Opener() {
  static Launcher launcher;
  return launcher;
}

pelkora::Result<std::string> ExecutablePath() {
  @autoreleasepool {
    NSString* path = [[NSBundle mainBundle] executablePath];
    if (path == nil) return pelkora::Error::Make("the executable's path is unknown");
    return std::string([path fileSystemRepresentation]);
  }
}

}  // namespace

void openURL(const std::string& url) { (void)Opener().Start({"open", url}); }

pelkora::Error copyToClipboard(const std::string& text) { return RunAndWait({"pbcopy"}, text); }

std::optional<ServicePaths> findBundledService() {
  pelkora::Result<std::string> exe = ExecutablePath();
  if (!exe) return std::nullopt;
  const std::string& path = exe.value();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // Contents/MacOS/Pelkora: the data is in Contents/Resources.
  return FindService(path.substr(0, slash), {"../Resources/data"});
}

std::string getLaunchAgentPath() {
  const char* home = std::getenv("HOME");
  return LaunchAgentPath(home ? home : "");
}

bool checkAutoStart() { return AutoStartFileExists(getLaunchAgentPath()); }

pelkora::Error setAutoStart(bool enable) {
  AutoStartFile file;
  file.path = getLaunchAgentPath();
  file.executablePath = ExecutablePath;
  file.render = [](std::string_view program) -> pelkora::Result<std::string> {
    return LaunchAgentPlist(program);
  };
  // launchd loads a new agent at the next login. Loading it now would start
  // a second copy of the running program, so the agent is only unloaded;
  // and not even that when this process is the job: unloading would end it.
  if (!IsLoginItemJob(std::getenv("XPC_SERVICE_NAME"))) {
    file.unload = [](const std::string& path) { (void)RunAndWait({"launchctl", "unload", path}); };
  }
  return SetAutoStart(file, enable);
}

}  // namespace app
