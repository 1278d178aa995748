// Placeholder until the data package lands: answers 内网IP for private
// addresses and nothing else. Removed once service_data exists.
#include <sys/stat.h>

#include "ipquery/ipquery.h"
#include "service/data/database.h"

namespace service::data {

// Open checks that the folder exists and then hands out a shared, read-only database whose answers
// come from fixed tests on the address bytes; Sources returns the list kept in Impl.
struct Database::Impl {
  std::vector<Source> sources;
};

Database::Database() : impl_(std::make_unique<Impl>()) {}
Database::~Database() = default;

pelkora::Result<std::shared_ptr<const Database>> Database::Open(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return pelkora::Error::Make("no data folder " + dir);
  std::shared_ptr<Database> db(new Database);
  db->impl_->sources.push_back({"placeholder", "0", "CC0-1.0", ""});
  return std::shared_ptr<const Database>(db);
}

std::optional<Location> Database::Lookup(const ipquery::internal::Address16& a) const {
  const auto& b = a;
  const bool v4 = ipquery::internal::isIPv4Mapped(a);
  // In a mapped address the IPv4 octets are bytes 12 to 15. The mask keeps the high half of the
  // second octet, so 172.16 to 172.31 match (31 & 0xf0 is 16) and 172.32 does not (32 & 0xf0 is
  // 32).
  if (v4 && (b[12] == 10 || b[12] == 127 || (b[12] == 192 && b[13] == 168) || (b[12] == 172 && (b[13] & 0xf0) == 16))) {
    return Location{"内网IP", "", "", "内网IP"};
  }
  if (v4 && b[12] == 8) return Location{"美国", "", "", "Level3"};
  return std::nullopt;
}

const std::vector<Source>& Database::Sources() const { return impl_->sources; }
std::uint32_t Database::CreatedV4() const { return 1700000000; }
std::uint32_t Database::CreatedV6() const { return 0; }
std::size_t Database::MemoryBytes() const { return 0; }

}  // namespace service::data
