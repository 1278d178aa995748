// SPDX-License-Identifier: Apache-2.0
#include "service/data/database.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "common/utf8.h"
#include "service/data/file_map.h"
#include "service/data/region.h"
#include "service/data/xdb.h"

namespace service::data {
namespace {

namespace fs = std::filesystem;
using pelkora::Error;
using pelkora::Result;

// Offsets and lengths are read from the file once per use and checked
// against the bounds fixed at Open, never trusted: the bytes may have
// changed since.
std::uint64_t BigEndian64(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// a < b for two 16-byte addresses in network order.
bool Less16(const unsigned char* a, const unsigned char* b) {
  const std::uint64_t ah = BigEndian64(a), bh = BigEndian64(b);
  return ah < bh || (ah == bh && BigEndian64(a + 8) < BigEndian64(b + 8));
}

std::uint32_t KeyV4(const unsigned char* key) {
  return static_cast<std::uint32_t>(key[0]) << 24 | static_cast<std::uint32_t>(key[1]) << 16 |
         static_cast<std::uint32_t>(key[2]) << 8 | key[3];
}

// Asks for both entries the next step of a binary search over `n` entries
// from `entry`, now probing `entry + half`, may read: the step after waits
// for one of them already on its way instead of starting its read then.
// Both lie inside the entries searched, so nothing outside is touched.
inline void Prefetch(const unsigned char* entry, std::size_t half, std::size_t n, std::size_t es) {
  const std::size_t next = (n - half) / 2;
  __builtin_prefetch(entry + next * es);
  __builtin_prefetch(entry + (half + next) * es);
}

// Whether a record's offset and length lie inside the region strings.
bool RecordInside(std::size_t off, std::size_t len, std::size_t first) {
  return off >= xdb::kRegionOffset && off <= first && first - off >= len;
}

}  // namespace

namespace xdb {

// Our records carry the AS after the five fields; upstream's have none, and
// answer AS 0.
LocationView ViewOf(std::string_view record, RecordLayout layout, std::size_t readable) {
  // A record damaged since the file was opened may split into fewer fields:
  // it reads as empty.
  const RecordFields r = SplitRecord(record, layout, readable).value_or(RecordFields{});
  const std::uint32_t asn = ParseAsn(r.asn);
  LocationView v{r.country, r.province, r.city, r.isp, asn, asn != 0 ? r.as_name : std::string_view()};
  if (!r.iso.empty() && IsAscii(r.country)) {
    const std::string_view name = CountryNameForCode(r.iso);
    if (!name.empty()) {
      v.country = name;
      const std::string_view region = ChinaRegionForCode(r.iso);
      if (!region.empty() && (v.province.empty() || IsAscii(v.province))) v.province = region;
    }
  }
  return v;
}

Result<Reader> Reader::Open(const unsigned char* p, std::size_t size, int family, const std::string& name) {
  const auto fault = [&](const std::string& what) { return Error::Make(name + ": " + what); };
  if (static_cast<std::uint64_t>(size) > 0xffffffffull) return fault("larger than 4 GiB, beyond 32-bit offsets");
  if (size < kRegionOffset)
    return fault("truncated: " + std::to_string(size) + " bytes, shorter than the header and vector index");
  Reader f;
  f.data_ = p;
  f.size_ = size;
  f.family_ = family;
  f.name_ = name;
  const std::uint16_t structure = ReadU16(p + kHdrStructure);
  if (structure != 2 && structure != 3) return fault("unsupported structure version " + std::to_string(structure));
  const std::uint16_t policy = ReadU16(p + kHdrPolicy);
  if (policy != kIndexPolicyVector) return fault("index policy " + std::to_string(policy) + " is not the vector index");
  if (structure == 3) {
    const std::uint16_t version = ReadU16(p + kHdrIpVersion);
    if (version != 4 && version != 6) return fault("unknown IP version " + std::to_string(version));
    if (version != family)
      return fault("wrong family: holds IPv" + std::to_string(version) + " data, expected IPv" +
                   std::to_string(family));
    const std::uint16_t pointer = ReadU16(p + kHdrPointerBytes);
    if (pointer != kPointerBytes) return fault("pointer bytes " + std::to_string(pointer) + ", expected 4");
    f.layout_ = RecordLayout::kStructure3;
  } else {
    if (family != 4) return fault("wrong family: structure 2 holds IPv4 data, expected IPv6");
    f.layout_ = RecordLayout::kStructure2;
  }
  f.created_ = ReadU32(p + kHdrCreated);
  const std::size_t es = EntrySize(family);
  const std::size_t first = ReadU32(p + kHdrFirst);
  const std::size_t last = ReadU32(p + kHdrLast);
  if (first < kRegionOffset)
    return fault("segment index offset " + std::to_string(first) + " lies inside the header or vector index");
  if (first > last)
    return fault("segment index first entry " + std::to_string(first) + " after the last " + std::to_string(last));
  if ((last - first) % es != 0)
    return fault("segment index offsets not aligned to " + std::to_string(es) + "-byte entries");
  if (last > size || size - last < es)
    return fault("truncated: segment index ends at " + std::to_string(last + es) + ", file has " +
                 std::to_string(size) + " bytes");
  f.first_ = first;
  f.end_ = last + es;

  // The vector index, which every lookup starts from. Reading its cells
  // only (not the entries they point to) keeps the cost of opening a file
  // the same however large it is.
  for (std::size_t c = 0; c < kVectorCells; ++c) {
    const unsigned char* cell = p + kVectorOffset + c * kCellSize;
    const std::size_t s = ReadU32(cell);
    const std::size_t e = ReadU32(cell + 4);
    if (s == 0) continue;
    const auto which = [c] { return "vector index cell " + std::to_string(c); };
    if (s < f.first_ || e > f.end_ || s > e) return fault(which() + " points outside the segment index");
    if ((s - first) % es != 0 || (e - first) % es != 0) return fault(which() + " is not on an entry boundary");
  }
  return f;
}

std::optional<LocationView> Reader::Find(const pelkora::Address16& address) const {
  if (data_ == nullptr) return std::nullopt;
  const unsigned char* key = family_ == 4 ? address.data() + 12 : address.data();
  const unsigned char* cell = data_ + kVectorOffset + (static_cast<std::size_t>(key[0]) << 8 | key[1]) * kCellSize;
  const std::size_t s = ReadU32(cell);
  const std::size_t e = ReadU32(cell + 4);
  // Also "none" (0): the segment index starts past the vector index.
  if (s < first_ || e > end_ || s >= e) return std::nullopt;
  const std::size_t es = EntrySize(family_);
  // Entries [lo, hi) of the segment index, all inside it however the cell
  // was damaged.
  const std::size_t lo = (s - first_) / es, hi = (e - first_) / es;
  if (lo >= hi) return std::nullopt;
  // The last entry starting at or before the address (or the first entry),
  // found without branches on the data: lookups of random addresses then
  // overlap rather than wait for each mispredicted step.
  const unsigned char* entry = data_ + first_ + lo * es;
  std::size_t n = hi - lo;
  // Ask for the cell's entries at nine even points at once: a cell of a few
  // cache lines (most IPv4 cells) is then read in one round trip instead of
  // one per step, and a larger one has its first steps on the way.
  const std::size_t span = n * es;
  for (std::size_t k = 0; k <= 8; ++k) __builtin_prefetch(entry + std::min(k * span / 8, span - 1));
  if (family_ == 4) {
    const std::uint32_t ip = KeyV4(key);
    while (n > 1) {
      const std::size_t half = n / 2;
      Prefetch(entry, half, n, es);
      entry = ReadU32(entry + half * es) <= ip ? entry + half * es : entry;
      n -= half;
    }
    if (ip < ReadU32(entry) || ip > ReadU32(entry + 4)) return std::nullopt;
  } else {
    while (n > 1) {
      const std::size_t half = n / 2;
      Prefetch(entry, half, n, es);
      entry = Less16(key, entry + half * es) ? entry : entry + half * es;
      n -= half;
    }
    if (Less16(key, entry) || Less16(entry + 16, key)) return std::nullopt;
  }
  const std::size_t keyBytes = family_ == 4 ? 4 : 16;
  const std::size_t len = ReadU16(entry + 2 * keyBytes);
  const std::size_t off = ReadU32(entry + 2 * keyBytes + 2);
  if (len == 0 || !RecordInside(off, len, first_)) return std::nullopt;
  const std::string_view record(reinterpret_cast<const char*>(data_) + off, len);
  return ViewOf(record, layout_, size_ - off);
}

Error Reader::CheckEntries() const {
  if (data_ == nullptr) return {};
  const auto fault = [&](std::size_t at, const std::string& what) {
    return Error::Make(name_ + ": segment entry at offset " + std::to_string(at) + what);
  };
  const std::size_t es = EntrySize(family_);
  const std::size_t keyBytes = family_ == 4 ? 4 : 16;
  // Each cell's entries are of its own prefix (Open checked the cells'
  // bounds); as the entries are sorted, its first and last tell.
  const auto prefixAt = [&](const unsigned char* key) -> std::size_t {
    if (family_ == 4) return static_cast<std::size_t>(ReadU32(key) >> 16);
    return static_cast<std::size_t>(key[0]) << 8 | key[1];
  };
  for (std::size_t c = 0; c < kVectorCells; ++c) {
    const unsigned char* cell = data_ + kVectorOffset + c * kCellSize;
    const std::size_t s = ReadU32(cell);
    const std::size_t e = ReadU32(cell + 4);
    if (s < first_ || e > end_ || s >= e || (s - first_) % es != 0 || (e - first_) % es != 0) continue;
    if (prefixAt(data_ + s) != c || prefixAt(data_ + e - es + keyBytes) != c)
      return Error::Make(name_ + ": vector index cell " + std::to_string(c) + " holds entries of another prefix");
  }
  // Records are shared by many entries: one checked at the same offset and
  // length a little earlier is not checked again.
  std::vector<std::uint64_t> seen(std::size_t{1} << 14);
  const unsigned char* prevEnd = nullptr;
  for (std::size_t at = first_; at < end_; at += es) {
    const unsigned char* e = data_ + at;
    bool inverted, unsorted = false;
    if (family_ == 4) {
      inverted = ReadU32(e) > ReadU32(e + 4);
      if (prevEnd != nullptr) unsorted = ReadU32(e) <= ReadU32(prevEnd);
    } else {
      inverted = Less16(e + 16, e);
      if (prevEnd != nullptr) unsorted = !Less16(prevEnd, e);
    }
    if (inverted) return fault(at, " has its start after its end");
    if (unsorted) return fault(at, " is out of order or overlaps the one before");
    prevEnd = e + keyBytes;
    const std::size_t len = ReadU16(e + 2 * keyBytes);
    const std::size_t off = ReadU32(e + 2 * keyBytes + 2);
    if (len == 0) continue;
    if (!RecordInside(off, len, first_)) return fault(at, ": record outside the region strings");
    const std::uint64_t mark = (static_cast<std::uint64_t>(off) << 16 | len) + 1;
    std::uint64_t& slot = seen[(off * 0x9e3779b1u >> 7) & (seen.size() - 1)];
    if (slot == mark) continue;
    const std::string_view record(reinterpret_cast<const char*>(data_) + off, len);
    if (!pelkora::IsUtf8(record)) return fault(at, ": record is not UTF-8");
    if (!SplitRecord(record, layout_, size_ - off)) return fault(at, ": record has fewer than five fields");
    slot = mark;
  }
  return {};
}

}  // namespace xdb

namespace {

// Maps `path` and checks its structure into `reader`.
Error MapXdb(const fs::path& path, int family, FileMap& map, xdb::Reader& reader) {
  const std::string name = path.string();
  // Sizes the reader refuses anyway are not mapped.
  const std::string failed = map.Map(path, xdb::kRegionOffset, 0xffffffffull);
  if (!failed.empty()) return Error::Make(name + ": " + failed);
  auto opened = xdb::Reader::Open(map.data(), map.size(), family, name);
  if (!opened) return opened.error();
  reader = std::move(opened.value());
  return {};
}

Result<std::vector<Source>> LoadSources(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error::Make(path.string() + ": cannot open");
  const auto doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("sources") || !doc["sources"].is_array())
    return Error::Make(path.string() + ": not a list of sources");
  std::vector<Source> out;
  for (const auto& s : doc["sources"]) {
    if (!s.is_object()) return Error::Make(path.string() + ": a source is not an object");
    Source src;
    for (auto [key, field] : {std::pair{"name", &src.name}, std::pair{"version", &src.version},
                              std::pair{"date", &src.date}, std::pair{"licence", &src.licence},
                              std::pair{"attribution", &src.attribution}, std::pair{"data_date", &src.data_date}}) {
      if (!s.contains(key)) continue;
      if (!s[key].is_string()) return Error::Make(path.string() + ": source field " + key + " is not a string");
      *field = s[key].get<std::string>();
    }
    if (src.name.empty()) return Error::Make(path.string() + ": a source has no name");
    if (src.data_date.empty()) src.data_date = src.date;
    out.push_back(std::move(src));
  }
  return out;
}

}  // namespace

struct Database::Impl {
  FileMap map4, map6;
  xdb::Reader v4, v6;
  std::vector<Source> sources;
};

Database::Database() : impl_(std::make_unique<Impl>()) {}
Database::~Database() = default;

Result<std::shared_ptr<const Database>> Database::Open(const std::string& dir) {
  std::shared_ptr<Database> db(new Database());
  const fs::path base(dir);
  // Our own name first; upstream's name lets its files be dropped in.
  const auto pathFor = [&](int family) -> std::optional<fs::path> {
    const char* names[2] = {family == 4 ? "ipv4.xdb" : "ipv6.xdb",
                            family == 4 ? "ip2region_v4.xdb" : "ip2region_v6.xdb"};
    for (const char* n : names) {
      std::error_code ec;
      fs::path path = base / n;
      if (fs::exists(path, ec)) return path;
    }
    return std::nullopt;
  };
  const std::optional<fs::path> v4 = pathFor(4), v6 = pathFor(6);
  if (!v4 && !v6)
    return Error::Make(dir + ": no address data (ipv4.xdb, ipv6.xdb, ip2region_v4.xdb or ip2region_v6.xdb)");
  Impl& impl = *db->impl_;
  if (v4) {
    if (auto e = MapXdb(*v4, 4, impl.map4, impl.v4)) return e;
  }
  if (v6) {
    if (auto e = MapXdb(*v6, 6, impl.map6, impl.v6)) return e;
  }

  std::error_code ec;
  const fs::path sources = base / "sources.json";
  if (fs::exists(sources, ec)) {
    auto list = LoadSources(sources);
    if (!list) return list.error();
    impl.sources = std::move(list.value());
  }
  return std::shared_ptr<const Database>(std::move(db));
}

pelkora::Error Database::CheckEntries() const {
  if (auto e = impl_->v4.CheckEntries()) return e;
  return impl_->v6.CheckEntries();
}

std::optional<LocationView> Database::LookupView(const pelkora::Address16& address) const {
  return (pelkora::IsIPv4Mapped(address) ? impl_->v4 : impl_->v6).Find(address);
}

std::optional<Location> Database::Lookup(const pelkora::Address16& address) const {
  const auto v = LookupView(address);
  if (!v) return std::nullopt;
  return Location{std::string(v->country), std::string(v->province), std::string(v->city), std::string(v->isp), v->asn,
                  std::string(v->as_name)};
}

const std::vector<Source>& Database::Sources() const { return impl_->sources; }
std::uint32_t Database::CreatedV4() const { return impl_->v4.created(); }
std::uint32_t Database::CreatedV6() const { return impl_->v6.created(); }
std::size_t Database::MappedBytes() const { return impl_->map4.mappedBytes() + impl_->map6.mappedBytes(); }

}  // namespace service::data
