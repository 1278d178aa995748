// SPDX-License-Identifier: Apache-2.0
// The xdb file layout (ip2region's searchable format), shared by the reader
// and the converter. One file holds one IP version; integers are
// little-endian.
//
//   0        header (256 bytes): u16 structure version, u16 index policy,
//            u32 creation time, u32 offset of the first segment entry,
//            u32 offset of the last entry (inclusive); structure 3 adds
//            u16 IP version (4 or 6) and u16 pointer bytes (4)
//   256      vector index: one 8-byte cell (u32 start, u32 end-exclusive)
//            per two-byte address prefix, start 0 for none
//   524544   region strings, UTF-8, no terminator
//   first    segment entries, sorted, none crossing a two-byte prefix:
//            IPv4 14 bytes (u32 start, u32 end as integers, u16 length,
//            u32 offset); IPv6 38 bytes (16-byte start and end in network
//            order, u16 length, u32 offset)
//
// Reader searches a file's bytes where they lie (the service maps its files
// read-only), with the vector index and the sorted entries the format was
// made for, and builds nothing of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "address/address.h"
#include "common/error.h"
#include "service/data/database.h"
#include "service/data/region.h"

namespace service::data::xdb {

inline constexpr std::size_t kHeaderSize = 256;
inline constexpr std::size_t kVectorOffset = 256;
inline constexpr std::size_t kVectorCells = 256 * 256;
inline constexpr std::size_t kCellSize = 8;
inline constexpr std::size_t kRegionOffset = kVectorOffset + kVectorCells * kCellSize;  // 524544
inline constexpr std::size_t kEntrySizeV4 = 14;
inline constexpr std::size_t kEntrySizeV6 = 38;

inline constexpr std::uint16_t kIndexPolicyVector = 1;
inline constexpr std::uint16_t kPointerBytes = 4;

// Header field offsets.
inline constexpr std::size_t kHdrStructure = 0;
inline constexpr std::size_t kHdrPolicy = 2;
inline constexpr std::size_t kHdrCreated = 4;
inline constexpr std::size_t kHdrFirst = 8;
inline constexpr std::size_t kHdrLast = 12;
inline constexpr std::size_t kHdrIpVersion = 16;
inline constexpr std::size_t kHdrPointerBytes = 18;

constexpr std::size_t EntrySize(int family) { return family == 4 ? kEntrySizeV4 : kEntrySizeV6; }

inline std::uint16_t ReadU16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t ReadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void PutU16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void PutU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The fields of a record (all empty unless it has five), with
// upstream's English country names replaced: its current files name
// countries outside China in English, with the ISO code beside them. Views
// into `record` or into static names. `readable` as for SplitRecord.
LocationView ViewOf(std::string_view record, RecordLayout layout, std::size_t readable = 0);

// One xdb file's bytes, searched in place. Holds no copy: the bytes must
// stay readable, at the same address, for as long as the reader is used.
class Reader {
 public:
  // A reader of no file, which finds nothing.
  Reader() = default;

  // Checks what every lookup relies on, reading the header and the vector
  // index only: the size, the header, the segment index's bounds, and each
  // vector index cell (inside the segment index, on entry boundaries). A
  // fault is an error "<name>: <fault>".
  static pelkora::Result<Reader> Open(const unsigned char* data, std::size_t size, int family, const std::string& name);

  // What the file says of `address` (IPv4: IPv4-mapped); nullopt when it
  // does not know it. Reads only inside the bytes given to Open, whatever
  // they hold by now: a file damaged after Open gives wrong answers or none,
  // never a read outside it. Allocates nothing; any number of threads may
  // search one reader.
  std::optional<LocationView> Find(const pelkora::Address16& address) const;

  // Checks every entry and every record: each cell's entries of its own
  // prefix, entries sorted and not overlapping, each start before its end,
  // records inside the region strings, well-formed UTF-8 of at least five
  // fields. Reads the whole file; an error names the file and the fault's
  // offset.
  pelkora::Error CheckEntries() const;

  bool empty() const { return data_ == nullptr; }
  std::uint32_t created() const { return created_; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  int family_ = 0;
  RecordLayout layout_ = RecordLayout::kStructure3;
  std::uint32_t created_ = 0;
  std::size_t first_ = 0;  // the segment index: [first_, end_)
  std::size_t end_ = 0;
  std::string name_;
};

}  // namespace service::data::xdb
