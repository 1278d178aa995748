#include "ipquery/ipquery.h"

namespace ipquery {

const IPv4Matcher IPv4Pattern{};

std::string_view IPv4Matcher::FindString(std::string_view) const { return {}; }
std::string_view ExtractIPv6(std::string_view) { return {}; }
bool IsPrivateIP(std::string_view) { return false; }
bool IsPrivateIPv6(std::string_view) { return false; }

}  // namespace ipquery
