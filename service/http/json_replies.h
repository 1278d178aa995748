// SPDX-License-Identifier: Apache-2.0
// The JSON replies: a lookup (/api/ip/, and each item of /api/ips) and the
// service's version with its data's sources.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "address/address.h"
#include "service/data/database.h"

namespace service::http {

// The lookup reply's ret codes.
enum class LookupRet : int {
  Ok = 0,            // data holds the location
  NotAnAddress = 1,  // the path's text is not an IP literal
  Unknown = 2,       // the data does not know the address
};

// {"ret":R,"msg":"...","data":{"country":..,"province":..,"city":..,"isp":..,
// "asn":N,"as_name":..}}. The data object is always there; its fields are
// empty (asn 0) unless ret is 0.
std::string LookupJson(LookupRet ret, const data::Location* location);
// The same reply appended to `out`, from views into the data: allocates
// nothing once `out` has room.
void AppendLookupJson(std::string& out, LookupRet ret, const data::LocationView* location);

// Appends the lookup reply for one path or list item to `out`, from views
// into the data: ret 1 for nullopt (not an address), ret 2 when the data does
// not know it.
void AppendLookupReply(std::string& out, const data::Database& database,
                       const std::optional<pelkora::Address16>& address);
// Appends a JSON array of AppendLookupReply's replies, in the list's order.
void AppendLookupListReply(std::string& out, const data::Database& database,
                           const std::vector<std::optional<pelkora::Address16>>& list);

struct VersionInfo {
  std::string version;          // the project version
  std::uint32_t createdV4 = 0;  // the data files' creation times
  std::uint32_t createdV6 = 0;
  std::vector<data::Source> sources;
};

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ"; "" for 0.
std::string IsoTime(std::uint32_t unixSeconds);

// The source with the oldest data date ("YYYY-MM-DD"; its package's date
// where it has none) and its age in whole days at `now`; nullopt when no
// source has a readable date.
struct SourceAge {
  std::string name;
  std::string date;         // the data's
  std::string packageDate;  // its package's
  std::int64_t days = 0;
};
std::optional<SourceAge> OldestSource(const std::vector<data::Source>& sources,
                                      std::chrono::system_clock::time_point now);

// {"version":..,"build_time":..,"data":{"ipv4":..,"ipv6":..},"sources":[...],
// "oldest_source":{"name":..,"date":..,"age_days":N}}, each source with its
// name, version, date (its package's), data_date (its records'), licence and
// attribution. build_time is the newer data file's creation time;
// oldest_source (null when no source has a date) goes by the data dates and
// is reckoned at `now`.
std::string VersionJson(const VersionInfo& info,
                        std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace service::http
