// SPDX-License-Identifier: Apache-2.0
#include "tests/service/data/reference_reader.h"

#include <algorithm>
#include <fstream>
#include <unordered_map>
#include <vector>

#include "service/data/region.h"
#include "service/data/xdb.h"

namespace service::data::reference {
namespace {

constexpr std::uint32_t kNone = 0xffffffffu;
constexpr std::size_t kSubIndexFrom = 32;  // nodes in a cell

std::uint64_t BigEndian64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

}  // namespace

struct Reader::Impl {
  struct Cell {
    std::uint32_t lo = 0, hi = 0;
    std::uint32_t sub = kNone;
  };
  struct Node4 {
    std::uint32_t start;
    std::uint32_t record;
  };
  struct Node6 {
    std::uint64_t hi, lo;
    std::uint32_t record;
  };
  std::string bytes;
  int family = 0;
  std::vector<Cell> cells;
  std::vector<Node4> nodes4;
  std::vector<Node6> nodes6;
  std::vector<std::uint32_t> sub;
  std::vector<LocationView> records;
};

Reader::~Reader() = default;

std::unique_ptr<Reader> Reader::Load(const std::string& path, int family) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto r = std::unique_ptr<Reader>(new Reader());
  r->impl_ = std::make_unique<Impl>();
  Impl& f = *r->impl_;
  f.family = family;
  in.seekg(0, std::ios::end);
  f.bytes.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
  const auto* p = reinterpret_cast<const unsigned char*>(f.bytes.data());
  const RecordLayout layout =
      xdb::ReadU16(p + xdb::kHdrStructure) == 2 ? RecordLayout::kStructure2 : RecordLayout::kStructure3;
  const std::size_t es = xdb::EntrySize(family);
  const std::size_t first = xdb::ReadU32(p + xdb::kHdrFirst);

  std::unordered_map<std::uint64_t, std::uint32_t> known;  // offset << 16 | length
  const auto recordOf = [&](const unsigned char* entry) {
    const std::size_t key = family == 4 ? 4 : 16;
    const std::size_t len = xdb::ReadU16(entry + 2 * key);
    const std::size_t off = xdb::ReadU32(entry + 2 * key + 2);
    if (len == 0) return kNone;
    const auto [it, fresh] = known.emplace(off << 16 | len, static_cast<std::uint32_t>(f.records.size()));
    if (fresh) f.records.push_back(xdb::ViewOf(std::string_view(f.bytes.data() + off, len), layout));
    return it->second;
  };
  const auto nodeCount = [&] { return family == 4 ? f.nodes4.size() : f.nodes6.size(); };
  f.cells.resize(xdb::kVectorCells);
  for (std::size_t c = 0; c < xdb::kVectorCells; ++c) {
    const unsigned char* cell = p + xdb::kVectorOffset + c * xdb::kCellSize;
    const std::size_t s = xdb::ReadU32(cell);
    const std::size_t e = xdb::ReadU32(cell + 4);
    if (s == 0) continue;
    Impl::Cell& out = f.cells[c];
    out.lo = static_cast<std::uint32_t>(nodeCount());
    for (std::size_t at = s; at < e; at += es) {
      const unsigned char* entry = p + at;
      const bool lastInCell = at + es == e;
      if (family == 4) {
        const std::uint32_t stop = xdb::ReadU32(entry + 4);
        f.nodes4.push_back({xdb::ReadU32(entry), recordOf(entry)});
        const bool gap = lastInCell ? (stop & 0xffffu) != 0xffffu : xdb::ReadU32(entry + es) != stop + 1;
        if (gap) f.nodes4.push_back({stop + 1, kNone});
      } else {
        std::uint64_t hi = BigEndian64(entry + 16), lo = BigEndian64(entry + 24);
        f.nodes6.push_back({BigEndian64(entry), BigEndian64(entry + 8), recordOf(entry)});
        const bool endsPrefix = (hi & 0xffffffffffffull) == 0xffffffffffffull && lo == ~0ull;
        if (++lo == 0) ++hi;
        const bool gap =
            lastInCell ? !endsPrefix : (BigEndian64(entry + es) != hi || BigEndian64(entry + es + 8) != lo);
        if (gap) f.nodes6.push_back({hi, lo, kNone});
      }
    }
    out.hi = static_cast<std::uint32_t>(nodeCount());
    if (out.hi - out.lo < kSubIndexFrom) continue;
    out.sub = static_cast<std::uint32_t>(f.sub.size());
    const auto bucket = [&](std::size_t k) {
      return family == 4 ? (f.nodes4[k].start >> 8) & 0xff : static_cast<unsigned>(f.nodes6[k].hi >> 36) & 0xfff;
    };
    std::size_t k = out.lo;
    for (unsigned b = 0; b < (family == 4 ? 256u : 4096u); ++b) {
      while (k < out.hi && bucket(k) < b) ++k;
      f.sub.push_back(static_cast<std::uint32_t>(k));
    }
    f.sub.push_back(out.hi);
  }
  (void)first;
  return r;
}

std::optional<LocationView> Reader::Find(const pelkora::Address16& a) const {
  const Impl& f = *impl_;
  const unsigned char* key = f.family == 4 ? a.data() + 12 : a.data();
  const Impl::Cell& cell = f.cells[static_cast<std::size_t>(key[0]) << 8 | key[1]];
  std::size_t lo = cell.lo, hi = cell.hi;
  if (cell.sub != kNone) {
    const std::size_t bucket = f.family == 4 ? key[2] : static_cast<std::size_t>(key[2]) << 4 | key[3] >> 4;
    const std::uint32_t* b = f.sub.data() + cell.sub + bucket;
    if (b[0] > lo) lo = b[0] - 1;
    hi = b[1];
  }
  std::uint32_t record;
  if (f.family == 4) {
    const std::uint32_t ip = static_cast<std::uint32_t>(key[0]) << 24 | static_cast<std::uint32_t>(key[1]) << 16 |
                             static_cast<std::uint32_t>(key[2]) << 8 | key[3];
    const auto* n = f.nodes4.data();
    const auto* it =
        std::upper_bound(n + lo, n + hi, ip, [](std::uint32_t k, const Impl::Node4& x) { return k < x.start; });
    if (it == n + lo) return std::nullopt;
    record = (it - 1)->record;
  } else {
    const std::uint64_t khi = BigEndian64(key), klo = BigEndian64(key + 8);
    const auto* n = f.nodes6.data();
    const auto* it = std::upper_bound(
        n + lo, n + hi, 0, [&](int, const Impl::Node6& x) { return khi < x.hi || (khi == x.hi && klo < x.lo); });
    if (it == n + lo) return std::nullopt;
    record = (it - 1)->record;
  }
  if (record == kNone) return std::nullopt;
  return f.records[record];
}

}  // namespace service::data::reference
