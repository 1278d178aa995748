// SPDX-License-Identifier: Apache-2.0
// The system's view of each legacy launch agent, by the path of its property
// list. The system learns of an agent some time after it is written: until
// the registration delay has passed since the file last changed, it reports
// NotFound, as for a file it has not seen.
#import <ServiceManagement/ServiceManagement.h>

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace {
std::mutex g_mu;
std::map<std::string, SMAppServiceStatus> g_status;  // guarded by g_mu; by path
NSTimeInterval g_delay = 0;                          // guarded by g_mu
NSString* g_lastPath = nil;                          // guarded by g_mu
NSInteger g_loginItemsOpenings = 0;                  // guarded by g_mu

// Whether the file at `path` changed less than `delay` ago.
bool ChangedWithin(const std::string& path, NSTimeInterval delay) {
  struct stat st;
  if (delay <= 0 || stat(path.c_str(), &st) != 0) return false;
  const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                             std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  return std::chrono::system_clock::now() - changed < std::chrono::duration<double>(delay);
}
}  // namespace

@implementation SMAppService

+ (SMAppServiceStatus)statusForLegacyURL:(NSURL*)url {
  // Apple's method takes a file URL of the property list.
  if (url == nil || ![url isFileURL]) {
    [NSException raise:NSInvalidArgumentException format:@"statusForLegacyURL: needs a file URL"];
  }
  const std::string path = [[url path] fileSystemRepresentation];
  std::lock_guard<std::mutex> lock(g_mu);
  [g_lastPath release];
  g_lastPath = [[url path] copy];
  if (ChangedWithin(path, g_delay)) return SMAppServiceStatusNotFound;
  const auto found = g_status.find(path);
  return found != g_status.end() ? found->second : SMAppServiceStatusNotFound;
}

+ (void)openSystemSettingsLoginItems {
  std::lock_guard<std::mutex> lock(g_mu);
  ++g_loginItemsOpenings;
}

+ (NSInteger)standInLoginItemsOpenings {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_loginItemsOpenings;
}

+ (void)standInSetLegacyStatus:(SMAppServiceStatus)status forPath:(NSString*)path {
  std::lock_guard<std::mutex> lock(g_mu);
  g_status[[path fileSystemRepresentation]] = status;
}

+ (void)standInSetRegistrationDelay:(NSTimeInterval)seconds {
  std::lock_guard<std::mutex> lock(g_mu);
  g_delay = seconds;
}

+ (void)standInReset {
  std::lock_guard<std::mutex> lock(g_mu);
  g_status.clear();
  g_delay = 0;
  [g_lastPath release];
  g_lastPath = nil;
}

+ (NSString*)standInLastLegacyPath {
  std::lock_guard<std::mutex> lock(g_mu);
  return [[g_lastPath retain] autorelease];
}

@end
