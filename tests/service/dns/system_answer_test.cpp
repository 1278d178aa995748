// SPDX-License-Identifier: Apache-2.0
// Windows' DNS answers read into the resolver's: statuses, sections, types.
#include "service/dns/system_answer.h"

#include <gtest/gtest.h>

namespace service::dns {
namespace {

SystemRecord addressRecord(const char* text, bool inAnswer = true) {
  SystemRecord r;
  r.address = *pelkora::ParseAddress(text);
  r.type = pelkora::IsIPv4Mapped(r.address) ? kTypeA : kTypeAaaa;
  r.inAnswer = inAnswer;
  return r;
}

SystemRecord ptrRecord(const char* name, bool inAnswer = true) {
  SystemRecord r;
  r.type = kTypePtr;
  r.name = name;
  r.inAnswer = inAnswer;
  return r;
}

TEST(SystemAnswer, ReverseQueryNames) {
  EXPECT_EQ(ReverseQueryName(*pelkora::ParseAddress("203.0.113.9")), "9.113.0.203.in-addr.arpa");
  EXPECT_EQ(ReverseQueryName(*pelkora::ParseAddress("2001:db8::9")),
            "9.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
  EXPECT_EQ(ReverseQueryName(*pelkora::ParseAddress("::ffff:1.2.3.4")), "4.3.2.1.in-addr.arpa");
}

TEST(SystemAnswer, ForwardAnswers) {
  using K = ForwardAnswer::Kind;
  const SystemRecord cname{5, true, {}, ""};
  const struct {
    const char* what;
    long status;
    bool ipv6;
    std::vector<SystemRecord> records;
    K kind;
    std::vector<std::string> addresses;
  } cases[] = {
      {"A records in order, each once",
       dns_status::kSuccess,
       false,
       {cname, addressRecord("203.0.113.9"), addressRecord("203.0.113.8"), addressRecord("203.0.113.9")},
       K::Addresses,
       {"203.0.113.9", "203.0.113.8"}},
      {"AAAA asked: A records passed over",
       dns_status::kSuccess,
       true,
       {addressRecord("203.0.113.9"), addressRecord("2001:db8::9")},
       K::Addresses,
       {"2001:db8::9"}},
      {"additional records are no answer",
       dns_status::kSuccess,
       false,
       {addressRecord("203.0.113.9", false)},
       K::NoSuchName,
       {}},
      {"success with a CNAME alone", dns_status::kSuccess, false, {cname}, K::NoSuchName, {}},
      {"NXDOMAIN", dns_status::kNameError, false, {}, K::NoSuchName, {}},
      {"no record of the type", dns_status::kNoRecords, true, {}, K::NoSuchName, {}},
      {"timeout", dns_status::kTimeout, false, {}, K::Failed, {}},
      {"SERVFAIL", dns_status::kServerFailure, false, {}, K::Failed, {}},
      {"REFUSED", dns_status::kRefused, false, {}, K::Failed, {}},
      {"a status it does not know", 9999, false, {addressRecord("203.0.113.9")}, K::Failed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ForwardAnswer a = ReadForward(c.status, c.ipv6, c.records);
    EXPECT_EQ(a.kind, c.kind);
    std::vector<std::string> got;
    for (const auto& address : a.addresses) got.push_back(pelkora::AddressText(address));
    EXPECT_EQ(got, c.addresses);
    EXPECT_EQ(a.why.empty(), c.kind != K::Failed);
  }
  EXPECT_EQ(ReadForward(dns_status::kTimeout, false, {}).why, "no answer in time (Windows status 1460)");
  EXPECT_EQ(ReadForward(9999, false, {}).why, "DNS error (Windows status 9999)");
}

TEST(SystemAnswer, ReverseAnswers) {
  using K = ReverseAnswer::Kind;
  const SystemRecord cname{5, true, {}, ""};
  const struct {
    const char* what;
    long status;
    std::vector<SystemRecord> records;
    K kind;
    const char* name;
  } cases[] = {
      {"a PTR record", dns_status::kSuccess, {ptrRecord("edge-1.lab.test")}, K::Name, "edge-1.lab.test"},
      {"the first PTR after a CNAME",
       dns_status::kSuccess,
       {cname, ptrRecord("r1.lab.test"), ptrRecord("r2.lab.test")},
       K::Name,
       "r1.lab.test"},
      {"a PTR outside the answer section", dns_status::kSuccess, {ptrRecord("ns.lab.test", false)}, K::NoName, ""},
      {"an empty name", dns_status::kSuccess, {ptrRecord("")}, K::NoName, ""},
      {"NXDOMAIN", dns_status::kNameError, {}, K::NoName, ""},
      {"no PTR record", dns_status::kNoRecords, {}, K::NoName, ""},
      {"timeout", dns_status::kTimeout, {}, K::Failed, ""},
      {"a broken answer", dns_status::kBadPacket, {}, K::Failed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReverseAnswer a = ReadReverse(c.status, c.records);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.name, c.name);
  }
}

}  // namespace
}  // namespace service::dns
