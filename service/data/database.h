// SPDX-License-Identifier: Apache-2.0
// The address data the service answers from: one IPv4 and one IPv6 xdb file,
// mapped read-only and searched where they lie. Opening checks each file's
// structure, not every entry, so it costs the same however large the files
// are; lookups stay inside the files whatever their bytes. Lookups take no
// lock and allocate only the answer's strings, so any number of threads may
// share one Database.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "common/error.h"

namespace service::data {

// A location, every name in Chinese (foreign country names are mapped from
// their ISO code). An unknown field is empty, never "0".
struct Location {
  std::string country;
  std::string province;
  std::string city;
  std::string isp;
  std::uint32_t asn = 0;  // the announcing network's AS number; 0 when unknown
  std::string as_name;    // that AS's name, as registered
};

// The same, as views into the loaded data (or into static names); valid as
// long as the Database lives.
struct LocationView {
  std::string_view country;
  std::string_view province;
  std::string_view city;
  std::string_view isp;
  std::uint32_t asn = 0;
  std::string_view as_name;
};

// One data source, for the index page and /api/version.
struct Source {
  std::string name;         // the package, e.g. "ip2region"
  std::string version;      // e.g. "2.3.0"
  std::string licence;      // SPDX identifier, e.g. "Apache-2.0"
  std::string attribution;  // the text its licence asks to be shown; may be empty
  std::string date;         // when that version was published, "YYYY-MM-DD"; may be empty
  // How old its data is, "YYYY-MM-DD": the day its records were made, which
  // may be long before the package was published; `date` where the source
  // gives no other.
  std::string data_date = {};
};

class Database {
 public:
  // Loads `dir`: ipv4.xdb and ipv6.xdb (or the upstream names
  // ip2region_v4.xdb and ip2region_v6.xdb), and sources.json when present.
  // At least one address file must be there. A truncated or wrong-family
  // file, or one whose header or vector index is damaged, is an error whose
  // message names the file and the fault.
  static pelkora::Result<std::shared_ptr<const Database>> Open(const std::string& dir);

  // What the data says of `address` (an IPv4 address is held IPv4-mapped and
  // answered from the IPv4 file); nullopt when the data does not know it.
  std::optional<Location> Lookup(const pelkora::Address16& address) const;
  // Lookup without allocating.
  std::optional<LocationView> LookupView(const pelkora::Address16& address) const;

  // Checks every entry and record of the files, which Open does not: reads
  // them whole. The error names the file and the fault.
  pelkora::Error CheckEntries() const;

  const std::vector<Source>& Sources() const;
  // The files' creation times (unix seconds), 0 for a family with no file.
  std::uint32_t CreatedV4() const;
  std::uint32_t CreatedV6() const;
  // The size of the mapped files.
  std::size_t MappedBytes() const;

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

 private:
  Database();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace service::data
