// SPDX-License-Identifier: Apache-2.0
#import <ServiceManagement/ServiceManagement.h>

#include <mutex>

namespace {
std::mutex g_mu;
SMAppServiceStatus g_status = SMAppServiceStatusNotFound;  // guarded by g_mu
NSString* g_lastPath = nil;                                // guarded by g_mu
NSInteger g_loginItemsOpenings = 0;                        // guarded by g_mu
}  // namespace

@implementation SMAppService

+ (SMAppServiceStatus)statusForLegacyURL:(NSURL*)url {
  // Apple's method takes a file URL of the property list.
  if (url == nil || ![url isFileURL]) {
    [NSException raise:NSInvalidArgumentException format:@"statusForLegacyURL: needs a file URL"];
  }
  std::lock_guard<std::mutex> lock(g_mu);
  [g_lastPath release];
  g_lastPath = [[url path] copy];
  return g_status;
}

+ (void)openSystemSettingsLoginItems {
  std::lock_guard<std::mutex> lock(g_mu);
  ++g_loginItemsOpenings;
}

+ (NSInteger)standInLoginItemsOpenings {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_loginItemsOpenings;
}

+ (void)standInSetLegacyStatus:(SMAppServiceStatus)status {
  std::lock_guard<std::mutex> lock(g_mu);
  g_status = status;
}

+ (NSString*)standInLastLegacyPath {
  std::lock_guard<std::mutex> lock(g_mu);
  return [[g_lastPath retain] autorelease];
}

@end
