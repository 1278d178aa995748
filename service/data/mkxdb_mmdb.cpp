// SPDX-License-Identifier: Apache-2.0
// The city database reader: walks a MaxMind DB file's search tree with
// libmaxminddb and lists each network with its place.
#include <maxminddb.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "service/data/mkxdb_read.h"

namespace service::data::mkxdb {
namespace {

using pelkora::Error;

std::string StringAt(MMDB_entry_s& entry, const char* key) {
  MMDB_entry_data_s data;
  if (MMDB_get_value(&entry, &data, key, nullptr) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return {};
  return std::string(data.utf8_string, data.data_size);
}

}  // namespace

Error ReadCityMmdb(const std::string& path, FamilyInputs& in, std::string_view onlyCode) {
  MMDB_s db;
  const int opened = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db);
  if (opened != MMDB_SUCCESS) return Error::Make(path + ": " + MMDB_strerror(opened));
  struct Closer {
    MMDB_s* db;
    ~Closer() { MMDB_close(db); }
  } closer{&db};
  const int depth = in.family == 4 ? 32 : 128;
  if (db.metadata.ip_version != (in.family == 4 ? 4 : 6) || db.depth != depth)
    return Error::Make(path + ": not a database of IPv" + std::to_string(in.family) + " networks");

  std::unordered_map<std::uint32_t, std::uint32_t> byOffset;  // data offset → place, kNone: left out
  std::unordered_map<std::string, std::uint32_t> byText;      // the place's fields → place
  in.city.clear();
  // The tree in address order: a record is a node still to read or a
  // network's data; a node's right record goes on the stack below its left.
  struct Pending {
    std::uint8_t type;
    int bits;
    Key prefix;
    std::uint32_t node;  // MMDB_RECORD_TYPE_SEARCH_NODE
    MMDB_entry_s entry;  // MMDB_RECORD_TYPE_DATA
  };
  std::vector<Pending> stack{{MMDB_RECORD_TYPE_SEARCH_NODE, 0, 0, 0, {}}};
  while (!stack.empty()) {
    const Pending at = stack.back();
    stack.pop_back();
    if (at.type == MMDB_RECORD_TYPE_DATA) {
      MMDB_entry_s entry = at.entry;
      auto [it, fresh] = byOffset.try_emplace(entry.offset, kNone);
      if (fresh) {
        Place place{StringAt(entry, "country_code"), StringAt(entry, "state1"), StringAt(entry, "city")};
        if (!onlyCode.empty() && place.code != onlyCode) continue;
        std::string text = place.code + '\0' + place.state + '\0' + place.city;
        auto [named, added] = byText.try_emplace(std::move(text), static_cast<std::uint32_t>(in.places.size()));
        if (added) in.places.push_back(std::move(place));
        it->second = named->second;
      }
      if (it->second == kNone) continue;
      const Key last = at.bits >= depth ? at.prefix : at.prefix | ((Key(1) << (depth - at.bits)) - 1);
      // Neighbouring networks of one place become one range.
      if (!in.city.empty() && in.city.back().value == it->second && in.city.back().last + 1 == at.prefix) {
        in.city.back().last = last;
      } else {
        in.city.push_back(Range{at.prefix, last, it->second});
      }
      continue;
    }
    if (at.bits >= depth) return Error::Make(path + ": search tree deeper than the addresses");
    MMDB_search_node_s node;
    const int read = MMDB_read_node(&db, at.node, &node);
    if (read != MMDB_SUCCESS) return Error::Make(path + ": " + MMDB_strerror(read));
    for (int side = 1; side >= 0; --side) {
      const int bits = at.bits + 1;
      const Key prefix = at.prefix | (side == 1 ? Key(1) << (depth - bits) : Key(0));
      // IPv4 networks inside the IPv6 tree: the ::/8 block and 6to4.
      if (in.family == 6 && ((bits >= 8 && (prefix >> 120) == 0) || (bits >= 16 && (prefix >> 112) == 0x2002)))
        continue;
      const std::uint8_t type = side == 0 ? node.left_record_type : node.right_record_type;
      if (type == MMDB_RECORD_TYPE_EMPTY) continue;
      if (type != MMDB_RECORD_TYPE_SEARCH_NODE && type != MMDB_RECORD_TYPE_DATA)
        return Error::Make(path + ": bad record in the search tree");
      stack.push_back({type, bits, prefix, static_cast<std::uint32_t>(side == 0 ? node.left_record : node.right_record),
                       side == 0 ? node.left_record_entry : node.right_record_entry});
    }
  }
  in.city.shrink_to_fit();
  return Error();
}

}  // namespace service::data::mkxdb
