// SPDX-License-Identifier: Apache-2.0
#include "service/data/database.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "service/data/region.h"
#include "service/data/xdb.h"

namespace service::data {
namespace {

namespace fs = std::filesystem;
using pelkora::Error;
using pelkora::Result;

// Well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
      cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      cp = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    if ((n == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 3 && (cp < 0x10000 || cp > 0x10ffff)))
      return false;
    i += n + 1;
  }
  return true;
}

// One loaded xdb file, checked so that nothing in it can lead a lookup
// astray: every vector cell lies on entry boundaries inside the segment
// index and holds only entries of its prefix; entries are sorted and each
// record lies inside the region strings and is a well-formed record.
//
// From the checked file, load builds the search structure lookups use:
// per two-byte prefix a run of nodes (start address, record), where a gap
// between entries is a node of its own without a record, so the node
// before an address answers it with no end to compare; cells with many
// nodes get an index of buckets by the bits after the prefix (IPv4: the
// third byte; IPv6, whose allocations crowd into a few prefixes: the next 12
// bits); and every distinct record is split into fields once.
struct XdbFile {
  static constexpr std::uint32_t kNone = 0xffffffffu;
  static constexpr std::size_t kSubIndexFrom = 32;  // nodes in a cell

  struct Cell {
    std::uint32_t lo = 0, hi = 0;  // the cell's nodes
    std::uint32_t sub = kNone;     // sub[sub + b]: its first node in bucket b or after
  };
  struct Node4 {
    std::uint32_t start;
    std::uint32_t record;  // index into records, or kNone for a gap
  };
  struct Node6 {
    std::uint64_t hi, lo;
    std::uint32_t record;
  };

  // The file up to its segment index: header, vector index and region
  // strings, which records view. Empty: no file for this family. Never moves
  // once loaded.
  std::vector<char> bytes;
  int family = 0;
  RecordLayout layout = RecordLayout::kStructure3;
  std::uint32_t created = 0;

  std::vector<Cell> cells;
  std::vector<Node4> nodes4;
  std::vector<Node6> nodes6;
  std::vector<std::uint32_t> sub;
  std::vector<LocationView> records;

  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(bytes.data()); }
  std::size_t MemoryBytes() const {
    return bytes.size() + cells.size() * sizeof(Cell) + nodes4.size() * sizeof(Node4) +
           nodes6.size() * sizeof(Node6) + sub.size() * sizeof(sub[0]) + records.size() * sizeof(LocationView);
  }
};

std::uint64_t BigEndian64(const unsigned char* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// The fields of a checked record, with upstream's English country names
// replaced: its current files name countries outside China in English,
// with the ISO code beside them. Our records carry the AS after the five
// fields; upstream's have none, and answer AS 0.
LocationView ViewOf(std::string_view record, RecordLayout layout) {
  const RecordFields r = *SplitRecord(record, layout);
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

// Every page of the file is read once while it is checked: fault them in
// with the mapping rather than one at a time.
#if defined(MAP_POPULATE)
constexpr int kPopulate = MAP_POPULATE;
#else
constexpr int kPopulate = 0;
#endif

// The tables built at load are written page by page, and on virtual
// machines every page fault is costly: ask for huge pages (where the kernel
// offers them on request) so that one fault brings 2 MiB instead of 4 KiB.
template <typename V>
void PreferHugePages(const V& v) {
#if defined(MADV_HUGEPAGE)
  const std::size_t bytes = v.capacity() * sizeof(typename V::value_type);
  if (bytes < (std::size_t{4} << 20)) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(v.data());
  const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
  const std::uintptr_t end = (at + bytes) & ~(page - 1);
  // Advice only: where it is refused, the pages come one at a time as before.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)v;
#endif
}

Result<XdbFile> LoadXdb(const fs::path& path, int family) {
  const std::string name = path.string();
  const auto fault = [&](const std::string& what) { return Error::Make(name + ": " + what); };
  XdbFile f;
  f.family = family;
  // The file is mapped only while it is checked and turned into the search
  // structure; what lookups read afterwards (the header, the vector index and
  // the region strings) is copied out, so the segment index, which the nodes
  // replace, does not stay resident.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fault("cannot open");
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fault("cannot read: not a regular file");
  }
  if (static_cast<std::uint64_t>(st.st_size) > 0xffffffffull) {
    ::close(fd);
    return fault("larger than 4 GiB, beyond 32-bit offsets");
  }
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size < xdb::kRegionOffset) {
    ::close(fd);
    return fault("truncated: " + std::to_string(size) + " bytes, shorter than the header and vector index");
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | kPopulate, fd, 0);
  ::close(fd);
  if (map == MAP_FAILED) return fault("cannot map: " + std::string(std::strerror(errno)));
  struct Unmap {
    void* at;
    std::size_t size;
    ~Unmap() { ::munmap(at, size); }
  } unmap{map, size};
  const unsigned char* p = static_cast<const unsigned char*>(map);

  const std::uint16_t structure = xdb::ReadU16(p + xdb::kHdrStructure);
  if (structure != 2 && structure != 3) return fault("unsupported structure version " + std::to_string(structure));
  const std::uint16_t policy = xdb::ReadU16(p + xdb::kHdrPolicy);
  if (policy != xdb::kIndexPolicyVector) return fault("index policy " + std::to_string(policy) + " is not the vector index");
  if (structure == 3) {
    const std::uint16_t version = xdb::ReadU16(p + xdb::kHdrIpVersion);
    if (version != 4 && version != 6) return fault("unknown IP version " + std::to_string(version));
    if (version != family)
      return fault("wrong family: holds IPv" + std::to_string(version) + " data, expected IPv" + std::to_string(family));
    const std::uint16_t pointer = xdb::ReadU16(p + xdb::kHdrPointerBytes);
    if (pointer != xdb::kPointerBytes) return fault("pointer bytes " + std::to_string(pointer) + ", expected 4");
    f.layout = RecordLayout::kStructure3;
  } else {
    if (family != 4) return fault("wrong family: structure 2 holds IPv4 data, expected IPv6");
    f.layout = RecordLayout::kStructure2;
  }
  f.created = xdb::ReadU32(p + xdb::kHdrCreated);
  const std::size_t es = xdb::EntrySize(family);
  const std::size_t first = xdb::ReadU32(p + xdb::kHdrFirst);
  const std::size_t last = xdb::ReadU32(p + xdb::kHdrLast);
  if (first < xdb::kRegionOffset)
    return fault("segment index offset " + std::to_string(first) + " lies inside the header or vector index");
  if (first > last)
    return fault("segment index first entry " + std::to_string(first) + " after the last " + std::to_string(last));
  if ((last - first) % es != 0)
    return fault("segment index offsets not aligned to " + std::to_string(es) + "-byte entries");
  if (last > size || size - last < es)
    return fault("truncated: segment index ends at " + std::to_string(last + es) + ", file has " +
                 std::to_string(size) + " bytes");
  const std::size_t end = last + es;
  f.bytes.reserve(first);
  PreferHugePages(f.bytes);
  f.bytes.assign(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p) + first);

  // Vector index.
  const auto prefixAt = [&](const unsigned char* key) -> std::size_t {
    if (family == 4) return static_cast<std::size_t>(xdb::ReadU32(key) >> 16);
    return static_cast<std::size_t>(key[0]) << 8 | key[1];
  };
  for (std::size_t c = 0; c < xdb::kVectorCells; ++c) {
    const unsigned char* cell = p + xdb::kVectorOffset + c * xdb::kCellSize;
    const std::size_t s = xdb::ReadU32(cell);
    const std::size_t e = xdb::ReadU32(cell + 4);
    if (s == 0) continue;
    const auto which = [c] { return "vector index cell " + std::to_string(c); };
    if (s < first || e > end || s > e) return fault(which() + " points outside the segment index");
    if ((s - first) % es != 0 || (e - first) % es != 0) return fault(which() + " is not on an entry boundary");
    if (s == e) continue;
    const std::size_t keyBytes = family == 4 ? 4 : 16;
    if (prefixAt(p + s) != c || prefixAt(p + e - es + keyBytes) != c)
      return fault(which() + " holds entries of another prefix");
  }

  // Segment entries and their records. A record shared by many entries is
  // checked and split once.
  const std::size_t count = (end - first) / es;
  std::vector<std::uint32_t> recordOf;  // per entry
  recordOf.reserve(count);
  // The record last seen starting in each 8-byte slot of the region strings.
  // A well-formed record is at least nine bytes long, so distinct records of
  // a sound file never share a slot; in a file whose records overlap, a
  // taken slot only means that record is split again.
  constexpr std::size_t kSlot = 8;
  std::vector<std::uint32_t> recordAt((first - xdb::kRegionOffset) / kSlot + 1, XdbFile::kNone);
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // per record: offset, length
  // Nothing is resident until it is written, so room for the most there can
  // be costs no memory, and saves copying the vectors as they grow.
  f.records.reserve(std::min(count, (first - xdb::kRegionOffset) / 9 + 1));
  PreferHugePages(f.records);
  PreferHugePages(recordOf);
  PreferHugePages(recordAt);
  if (family == 4) {
    f.nodes4.reserve(2 * count);
    PreferHugePages(f.nodes4);
  } else {
    f.nodes6.reserve(2 * count);
    PreferHugePages(f.nodes6);
  }
  const std::size_t keyBytes = family == 4 ? 4 : 16;
  const unsigned char* prevEnd = nullptr;
  for (std::size_t at = first; at < end; at += es) {
    const unsigned char* e = p + at;
    const auto which = [at] { return "segment entry at offset " + std::to_string(at); };
    bool inverted, unsorted = false;
    if (family == 4) {
      inverted = xdb::ReadU32(e) > xdb::ReadU32(e + 4);
      if (prevEnd != nullptr) unsorted = xdb::ReadU32(e) <= xdb::ReadU32(prevEnd);
    } else {
      inverted = std::memcmp(e, e + 16, 16) > 0;
      if (prevEnd != nullptr) unsorted = std::memcmp(e, prevEnd, 16) <= 0;
    }
    if (inverted) return fault(which() + " has its start after its end");
    if (unsorted) return fault(which() + " is out of order or overlaps the one before");
    prevEnd = e + keyBytes;
    const std::size_t len = xdb::ReadU16(e + 2 * keyBytes);
    const std::size_t off = xdb::ReadU32(e + 2 * keyBytes + 2);
    if (len == 0) {
      recordOf.push_back(XdbFile::kNone);
      continue;
    }
    if (off < xdb::kRegionOffset || off > first || first - off < len)
      return fault(which() + ": record outside the region strings");
    // Same offset and length: the same record, already checked.
    std::uint32_t& known = recordAt[(off - xdb::kRegionOffset) / kSlot];
    if (known != XdbFile::kNone && spans[known] == std::pair(off, len)) {
      recordOf.push_back(known);
      continue;
    }
    const std::string_view record(f.bytes.data() + off, len);
    if (!IsUtf8(record)) return fault(which() + ": record is not UTF-8");
    if (!SplitRecord(record, f.layout)) return fault(which() + ": record has fewer than five fields");
    const auto index = static_cast<std::uint32_t>(f.records.size());
    if (known == XdbFile::kNone) known = index;
    f.records.push_back(ViewOf(record, f.layout));
    spans.emplace_back(off, len);
    recordOf.push_back(index);
  }
  if (count + xdb::kVectorCells >= XdbFile::kNone) return fault("too many entries");

  // The search structure, cell by cell.
  f.cells.resize(xdb::kVectorCells);
  const auto nodeCount = [&] { return family == 4 ? f.nodes4.size() : f.nodes6.size(); };
  for (std::size_t c = 0; c < xdb::kVectorCells; ++c) {
    const unsigned char* cell = p + xdb::kVectorOffset + c * xdb::kCellSize;
    const std::size_t s = xdb::ReadU32(cell);
    const std::size_t e = xdb::ReadU32(cell + 4);
    if (s == 0) continue;
    XdbFile::Cell& out = f.cells[c];
    out.lo = static_cast<std::uint32_t>(nodeCount());
    for (std::size_t at = s, i = (s - first) / es; at < e; at += es, ++i) {
      const unsigned char* entry = p + at;
      const bool lastInCell = at + es == e;
      if (family == 4) {
        const std::uint32_t stop = xdb::ReadU32(entry + 4);
        f.nodes4.push_back({xdb::ReadU32(entry), recordOf[i]});
        const bool gap = lastInCell ? (stop & 0xffffu) != 0xffffu : xdb::ReadU32(entry + es) != stop + 1;
        if (gap) f.nodes4.push_back({stop + 1, XdbFile::kNone});
      } else {
        std::uint64_t hi = BigEndian64(entry + 16), lo = BigEndian64(entry + 24);
        f.nodes6.push_back({BigEndian64(entry), BigEndian64(entry + 8), recordOf[i]});
        // The address after this entry's end: inside the prefix unless the
        // entry ends the prefix.
        const bool endsPrefix = (hi & 0xffffffffffffull) == 0xffffffffffffull && lo == ~0ull;
        if (++lo == 0) ++hi;
        const bool gap =
            lastInCell ? !endsPrefix : (BigEndian64(entry + es) != hi || BigEndian64(entry + es + 8) != lo);
        if (gap) f.nodes6.push_back({hi, lo, XdbFile::kNone});
      }
    }
    out.hi = static_cast<std::uint32_t>(nodeCount());
    if (out.hi - out.lo < XdbFile::kSubIndexFrom) continue;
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
  return f;
}

const LocationView* Find(const XdbFile& f, const ipquery::internal::Address16& a) {
  if (f.bytes.empty()) return nullptr;
  const unsigned char* key = f.family == 4 ? a.data() + 12 : a.data();
  const XdbFile::Cell& cell = f.cells[static_cast<std::size_t>(key[0]) << 8 | key[1]];
  std::size_t lo = cell.lo, hi = cell.hi;
  if (cell.sub != XdbFile::kNone) {
    // From the last node starting before this bucket (it may reach into
    // it) to the first starting after it.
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
    const auto* it = std::upper_bound(n + lo, n + hi, ip,
                                      [](std::uint32_t k, const XdbFile::Node4& x) { return k < x.start; });
    if (it == n + lo) return nullptr;
    record = (it - 1)->record;
  } else {
    const std::uint64_t khi = BigEndian64(key), klo = BigEndian64(key + 8);
    const auto* n = f.nodes6.data();
    const auto* it = std::upper_bound(n + lo, n + hi, 0, [&](int, const XdbFile::Node6& x) {
      return khi < x.hi || (khi == x.hi && klo < x.lo);
    });
    if (it == n + lo) return nullptr;
    record = (it - 1)->record;
  }
  return record == XdbFile::kNone ? nullptr : &f.records[record];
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
                              std::pair{"attribution", &src.attribution}}) {
      if (!s.contains(key)) continue;
      if (!s[key].is_string()) return Error::Make(path.string() + ": source field " + key + " is not a string");
      *field = s[key].get<std::string>();
    }
    if (src.name.empty()) return Error::Make(path.string() + ": a source has no name");
    out.push_back(std::move(src));
  }
  return out;
}

}  // namespace

struct Database::Impl {
  XdbFile v4;
  XdbFile v6;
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
  if (!v4 && !v6) return Error::Make(dir + ": no address data (ipv4.xdb, ipv6.xdb, ip2region_v4.xdb or ip2region_v6.xdb)");

  // The two files share nothing, so they load side by side: start-up is
  // bounded by the larger one rather than by both.
  std::optional<Result<XdbFile>> loaded6;
  std::thread loader;
  if (v6) loader = std::thread([&] { loaded6.emplace(LoadXdb(*v6, 6)); });
  std::optional<Result<XdbFile>> loaded4;
  if (v4) loaded4.emplace(LoadXdb(*v4, 4));
  if (loader.joinable()) loader.join();
  if (loaded4) {
    if (!*loaded4) return loaded4->error();
    db->impl_->v4 = std::move(loaded4->value());
  }
  if (loaded6) {
    if (!*loaded6) return loaded6->error();
    db->impl_->v6 = std::move(loaded6->value());
  }
  loaded4.reset();
  loaded6.reset();
#if defined(__GLIBC__)
  // Loading freed large temporaries; hand them back rather than keep them
  // resident for the life of the service.
  malloc_trim(0);
#endif

  std::error_code ec;
  const fs::path sources = base / "sources.json";
  if (fs::exists(sources, ec)) {
    auto list = LoadSources(sources);
    if (!list) return list.error();
    db->impl_->sources = std::move(list.value());
  }
  return std::shared_ptr<const Database>(std::move(db));
}

std::optional<LocationView> Database::LookupView(const ipquery::internal::Address16& address) const {
  const LocationView* v = Find(ipquery::internal::isIPv4Mapped(address) ? impl_->v4 : impl_->v6, address);
  if (v == nullptr) return std::nullopt;
  return *v;
}

std::optional<Location> Database::Lookup(const ipquery::internal::Address16& address) const {
  const auto v = LookupView(address);
  if (!v) return std::nullopt;
  return Location{std::string(v->country), std::string(v->province), std::string(v->city),
                  std::string(v->isp), v->asn, std::string(v->as_name)};
}

const std::vector<Source>& Database::Sources() const { return impl_->sources; }
std::uint32_t Database::CreatedV4() const { return impl_->v4.bytes.empty() ? 0 : impl_->v4.created; }
std::uint32_t Database::CreatedV6() const { return impl_->v6.bytes.empty() ? 0 : impl_->v6.created; }
std::size_t Database::MemoryBytes() const { return impl_->v4.MemoryBytes() + impl_->v6.MemoryBytes(); }

}  // namespace service::data
