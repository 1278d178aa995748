// SPDX-License-Identifier: Apache-2.0
#include "service/http/json_replies.h"

#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "service/http/json_writer.h"
#include "service/tools/report.h"

namespace service::http {
namespace {

using nlohmann::json;
using pelkora::Address16;

json sourcesJson(const std::vector<data::Source>& sources) {
  json list = json::array();
  for (const auto& s : sources) {
    list.push_back({{"name", s.name},
                    {"version", s.version},
                    {"date", s.date},
                    {"data_date", s.data_date.empty() ? s.date : s.data_date},
                    {"licence", s.licence},
                    {"attribution", s.attribution}});
  }
  return list;
}

}  // namespace

void AppendLookupJson(std::string& out, LookupRet ret, const data::LocationView* location) {
  static const data::LocationView empty;
  const data::LocationView& l = (ret == LookupRet::Ok && location != nullptr) ? *location : empty;
  out += ret == LookupRet::Ok             ? R"({"ret":0,"msg":"ok")"
         : ret == LookupRet::NotAnAddress ? R"({"ret":1,"msg":"not an IP address")"
                                          : R"({"ret":2,"msg":"unknown address")";
  out += R"(,"data":{"country":)";
  AppendJsonString(out, l.country);
  out += R"(,"province":)";
  AppendJsonString(out, l.province);
  out += R"(,"city":)";
  AppendJsonString(out, l.city);
  out += R"(,"isp":)";
  AppendJsonString(out, l.isp);
  out += R"(,"asn":)";
  AppendJsonUint(out, l.asn);
  out += R"(,"as_name":)";
  AppendJsonString(out, l.as_name);
  out += "}}";
}

std::string LookupJson(LookupRet ret, const data::Location* location) {
  std::string out;
  if (location == nullptr) {
    AppendLookupJson(out, ret, nullptr);
  } else {
    const data::LocationView view{location->country, location->province, location->city,
                                  location->isp,     location->asn,      location->as_name};
    AppendLookupJson(out, ret, &view);
  }
  return out;
}

std::string IsoTime(std::uint32_t unixSeconds) {
  if (unixSeconds == 0) return "";
  return tools::UtcIsoTime(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)));
}

std::optional<SourceAge> OldestSource(const std::vector<data::Source>& sources,
                                      std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  std::optional<SourceAge> oldest;
  sys_days oldestDay{};
  for (const auto& s : sources) {
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    // The data's own date: a package may hold records much older than itself.
    const std::string& date = s.data_date.empty() ? s.date : s.data_date;
    if (date.size() != 10 || std::sscanf(date.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) continue;
    const year_month_day ymd{year{y}, month{m}, day{d}};
    if (!ymd.ok()) continue;
    const sys_days day = ymd;
    if (oldest && day >= oldestDay) continue;
    oldestDay = day;
    oldest = SourceAge{s.name, date, s.date, 0};
  }
  if (oldest) oldest->days = floor<days>(now - oldestDay).count();
  return oldest;
}

std::string VersionJson(const VersionInfo& info, std::chrono::system_clock::time_point now) {
  const std::uint32_t newest = info.createdV4 > info.createdV6 ? info.createdV4 : info.createdV6;
  json j = {{"version", info.version},
            {"build_time", IsoTime(newest)},
            {"data", {{"ipv4", IsoTime(info.createdV4)}, {"ipv6", IsoTime(info.createdV6)}}},
            {"sources", sourcesJson(info.sources)},
            {"oldest_source", nullptr}};
  if (const auto oldest = OldestSource(info.sources, now))
    j["oldest_source"] = {{"name", oldest->name}, {"date", oldest->date}, {"age_days", oldest->days}};
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void AppendLookupReply(std::string& out, const data::Database& database, const std::optional<Address16>& address) {
  if (!address) {
    AppendLookupJson(out, LookupRet::NotAnAddress, nullptr);
  } else if (const auto location = database.LookupView(*address)) {
    AppendLookupJson(out, LookupRet::Ok, &*location);
  } else {
    AppendLookupJson(out, LookupRet::Unknown, nullptr);
  }
}

void AppendLookupListReply(std::string& out, const data::Database& database,
                           const std::vector<std::optional<Address16>>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    AppendLookupReply(out, database, list[i]);
  }
  out += ']';
}
}  // namespace service::http
