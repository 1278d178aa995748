// SPDX-License-Identifier: Apache-2.0
#include "service/tools/backbone.h"

#include <algorithm>
#include <array>

#include "service/tools/target_policy.h"

namespace service::tools {
namespace {

constexpr Backbone kTable[] = {
#include "service/tools/backbones.inc"
};

// The table's prefixes, parsed once; a malformed one matches nothing (the
// table test rejects it).
struct Prefixes {
  std::array<std::optional<Cidr>, std::size(kTable)> cidr;
  Prefixes() {
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
      if (!kTable[i].prefix.empty()) cidr[i] = ParseCidr(kTable[i].prefix);
    }
  }
};

const Prefixes& prefixes() {
  static const Prefixes p;
  return p;
}

bool is(const RouteHop& hop, std::string_view key) { return hop.backbone && hop.backbone->key == key; }

// 163's own backbone range, as opposed to any AS4134 hop.
bool on202_97(const RouteHop& hop) {
  static const std::optional<Cidr> range = [] {
    for (const auto& b : kTable) {
      if (b.key == "163") return ParseCidr(b.prefix);
    }
    return std::optional<Cidr>();
  }();
  const auto parsed = pelkora::ParseAddress(hop.address);
  return parsed && range && range->Contains(*parsed);
}

}  // namespace

std::span<const Backbone> Backbones() { return kTable; }

const Backbone* FindBackbone(const pelkora::Address16& address, std::uint32_t asn) {
  const auto& p = prefixes();
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    if (p.cidr[i] && p.cidr[i]->Contains(address)) return &kTable[i];
  }
  if (asn == 0) return nullptr;
  for (const auto& b : kTable) {
    if (b.asn == asn && b.network.empty()) return &b;
  }
  return nullptr;
}

std::string_view FindNetwork(const pelkora::Address16& address, std::uint32_t asn) {
  if (asn == 0 || FindBackbone(address, asn)) return "";
  for (const auto& b : kTable) {
    if (b.asn == asn) return b.network;
  }
  return "";
}

bool IsMainlandCarrierAs(std::uint32_t asn) {
  // China Telecom: 163 (4134), CN2 (4809), Shanghai (4812), its Beijing IDC
  // network (23724); China Unicom: 169 (4837), 9929, its Shanghai,
  // Guangzhou and Shenzhen networks (17621-17623); China Mobile: CMNET
  // (9808), Shanghai (24400) and its provincial networks (56040-56048);
  // CERNET (4538) and CERNET2 (23910).
  static constexpr std::uint32_t kAses[] = {4134,  4809,  4812,  23724, 4837,  9929,  17621, 17622, 17623, 9808,
                                            24400, 56040, 56041, 56042, 56044, 56046, 56047, 56048, 4538,  23910};
  return std::find(std::begin(kAses), std::end(kAses), asn) != std::end(kAses);
}

bool IsMainlandHop(const pelkora::Address16& address, std::string_view country, std::string_view province,
                   std::uint32_t asn) {
  if (IsMainland(country, province)) return true;
  return !pelkora::IsIPv4Mapped(address) && country == "中国" && province.empty() && IsMainlandCarrierAs(asn);
}

bool IsMainland(std::string_view country, std::string_view province) {
  if (country != "中国") return false;
  for (const std::string_view apart : {"香港", "澳门", "台湾", "香港特别行政区", "澳门特别行政区", "台湾省"}) {
    if (province == apart) return false;
  }
  return !province.empty();
}

RouteClass ClassifyRoute(const std::vector<RouteHop>& hops) {
  RouteClass out;
  // The hops that count: up to the first one abroad after a mainland one.
  std::size_t end = hops.size();
  std::optional<std::size_t> lastInside;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    if (hops[i].mainland) lastInside = i;
    if (hops[i].abroad && lastInside) {
      end = i + 1;
      RouteClass::Border b;
      b.lastInside = hops[*lastInside].number;
      b.firstOutside = hops[i].number;
      if (hops[*lastInside].ms && hops[i].ms) b.gainedMs = *hops[i].ms - *hops[*lastInside].ms;
      out.border = b;
      break;
    }
  }
  const auto first = [&](auto pred) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < end; ++i) {
      if (pred(hops[i])) return i;
    }
    return std::nullopt;
  };
  const auto any = [&](std::string_view key) {
    return first([&](const RouteHop& h) { return is(h, key); }).has_value();
  };

  if (const auto cn2 = first([](const RouteHop& h) { return is(h, "cn2"); })) {
    const bool via163 = first([](const RouteHop& h) { return on202_97(h); }).value_or(end) < *cn2;
    if (via163) {
      out.name = "CN2 GT";
    } else {
      // To the border, or for a route that stays in China to its last CN2 hop.
      std::size_t stayEnd = *cn2 + 1;
      for (std::size_t i = *cn2; i < end; ++i) {
        if (out.border ? hops[i].mainland : is(hops[i], "cn2")) stayEnd = i + 1;
      }
      bool stays = true;
      for (std::size_t i = *cn2; i < stayEnd; ++i) {
        if (hops[i].mainland && !is(hops[i], "cn2")) stays = false;
      }
      if (stays) out.name = "CN2 GIA";
    }
  } else if (any("163")) {
    out.name = "163";
  } else if (any("9929")) {
    out.name = "9929";
  } else if (any("4837")) {
    out.name = "4837";
  } else if (any("cmin2")) {
    out.name = "CMIN2";
  } else if (any("cmi")) {
    out.name = "CMI";
  }
  return out;
}

}  // namespace service::tools
