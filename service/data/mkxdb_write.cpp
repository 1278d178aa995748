// SPDX-License-Identifier: Apache-2.0
#include "service/data/mkxdb_write.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>

#include "service/data/xdb.h"

namespace service::data::mkxdb {

using pelkora::Error;
using pelkora::Result;

// Builds the image in memory in two passes over the segments: the first checks them and lays out
// the region strings, the second writes index entries that point at those strings. The header and
// vector table go in last, once the offsets are known. Gaps between segments are allowed and get
// no entry; bad input returns an error and no partial file.
Result<std::string> BuildXdb(int family, std::uint32_t created, const std::vector<Segment>& segments) {
  if (family != 4 && family != 6) return Error::Make("family must be 4 or 6");
  const Key maxKey = family == 4 ? Key(0xffffffffu) : ~Key(0);
  const int shift = family == 4 ? 16 : 112;  // the bits below the two-byte prefix
  const std::size_t entrySize = xdb::EntrySize(family);

  // Region strings, each stored once.
  std::string regions;
  // The keys view the records in `segments`, not `regions`, whose buffer can move as it grows.
  std::unordered_map<std::string_view, std::pair<std::uint32_t, std::uint16_t>> placed;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> where(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (s.first > s.last || s.last > maxKey) return Error::Make("segment outside the address family");
    // Ends are inclusive, so a segment may start at the previous last + 1 but not on it.
    if (i > 0 && s.first <= segments[i - 1].last) return Error::Make("segments overlap or are not sorted");
    // The length is stored in 16 bits.
    if (s.record.empty() || s.record.size() > 0xffff) return Error::Make("record empty or too long");
    auto it = placed.find(s.record);
    if (it == placed.end()) {
      const std::uint32_t at = static_cast<std::uint32_t>(xdb::kRegionOffset + regions.size());
      regions += s.record;
      it = placed.emplace(s.record, std::make_pair(at, static_cast<std::uint16_t>(s.record.size()))).first;
    }
    where[i] = it->second;
  }

  // Entries, cut at two-byte prefixes.
  std::string entries;
  const std::size_t firstEntry = xdb::kRegionOffset + regions.size();
  std::vector<std::array<std::uint32_t, 2>> cells(xdb::kVectorCells, {0u, 0u});
  unsigned char e[xdb::kEntrySizeV6];
  for (std::size_t i = 0; i < segments.size(); ++i) {
    Key a = segments[i].first;
    for (;;) {
      const std::size_t prefix = static_cast<std::size_t>(a >> shift);
      const Key blockEnd = (Key(prefix) << shift) | ((Key(1) << shift) - 1);
      const Key z = std::min(segments[i].last, blockEnd);
      if (family == 4) {
        xdb::PutU32(e, static_cast<std::uint32_t>(a));
        xdb::PutU32(e + 4, static_cast<std::uint32_t>(z));
        xdb::PutU16(e + 8, where[i].second);
        xdb::PutU32(e + 10, where[i].first);
      } else {
        // IPv6 addresses go most significant byte first: b = 0 shifts by 120.
        for (int b = 0; b < 16; ++b) {
          e[b] = static_cast<unsigned char>(a >> (8 * (15 - b)));
          e[16 + b] = static_cast<unsigned char>(z >> (8 * (15 - b)));
        }
        xdb::PutU16(e + 32, where[i].second);
        xdb::PutU32(e + 34, where[i].first);
      }
      const std::size_t at = firstEntry + entries.size();
      if (at + entrySize > 0xffffffffu) return Error::Make("data too large for 32-bit offsets");
      // Zero marks a cell not yet used; no entry can sit at offset 0. Sorted input keeps a
      // prefix's entries adjacent, so the cell holds their start and the offset just past the
      // last.
      if (cells[prefix][0] == 0) cells[prefix][0] = static_cast<std::uint32_t>(at);
      cells[prefix][1] = static_cast<std::uint32_t>(at + entrySize);
      entries.append(reinterpret_cast<const char*>(e), entrySize);
      // Tested before stepping on, since z + 1 would wrap to 0 at the highest IPv6 address.
      if (z == segments[i].last) break;
      a = z + 1;
    }
  }
  if (entries.empty()) return Error::Make("no segments to write");

  std::string file(xdb::kRegionOffset, '\0');
  auto* h = reinterpret_cast<unsigned char*>(file.data());
  xdb::PutU16(h + xdb::kHdrStructure, 3);
  xdb::PutU16(h + xdb::kHdrPolicy, xdb::kIndexPolicyVector);
  xdb::PutU32(h + xdb::kHdrCreated, created);
  xdb::PutU32(h + xdb::kHdrFirst, static_cast<std::uint32_t>(firstEntry));
  // The start of the last entry, unlike a cell's second value, which is an end.
  xdb::PutU32(h + xdb::kHdrLast, static_cast<std::uint32_t>(firstEntry + entries.size() - entrySize));
  xdb::PutU16(h + xdb::kHdrIpVersion, static_cast<std::uint16_t>(family));
  xdb::PutU16(h + xdb::kHdrPointerBytes, xdb::kPointerBytes);
  for (std::size_t c = 0; c < xdb::kVectorCells; ++c) {
    xdb::PutU32(h + xdb::kVectorOffset + c * xdb::kCellSize, cells[c][0]);
    xdb::PutU32(h + xdb::kVectorOffset + c * xdb::kCellSize + 4, cells[c][1]);
  }
  // Appending may move the buffer and leave `h` dangling, so the header is complete by now.
  // Regions must precede entries to match the stored offsets.
  file += regions;
  file += entries;
  return file;
}

}  // namespace service::data::mkxdb
