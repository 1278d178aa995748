// SPDX-License-Identifier: Apache-2.0
// The index page: a search box, and the answer to what was searched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/data/database.h"
#include "service/http/json_replies.h"
#include "service/http/routes.h"
#include "service/tools/target_policy.h"

namespace service::http {

// What the index shows below its search box.
struct IndexAnswer {
  std::string text;     // the box's text as sent (decoded); "" for none
  std::string address;  // its canonical address text when it is one, else ""
  bool ipv6 = false;
  tools::TargetClass kind = tools::TargetClass::Public;  // as the target policy classes it
  std::optional<data::Location> location;                // nullopt when the data does not know it
  std::string name;                                      // the host name the box held, "" for an address
  std::string nameProblem;                               // why `name` gave no address, "" when it did
  std::optional<std::uint16_t> port;                     // the port the box's text named, for tcping
};

// The answer to the index's query: one lookup when it holds an address.
IndexAnswer AnswerQuery(const Route& route, const data::Database& database);

// The index page: the search box (focused), and for a query its answer (the
// location, operator, AS and whether it is private, or for an address
// inside a network of its own what the hops call it instead (location_text.h,
// InsidePlace); its kind, where the target policy classes it apart; then a button for each
// tool of its family and the JSON link), or a line saying that the text is
// not an address; below, the data's sources and their attributions. A
// non-empty `key` (URL-safe characters only) goes into the tool buttons'
// links.
std::string IndexPage(const VersionInfo& info, const IndexAnswer& answer, std::string_view key = {});

}  // namespace service::http
