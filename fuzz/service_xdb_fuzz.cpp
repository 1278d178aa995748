// SPDX-License-Identifier: Apache-2.0
// The xdb reader on damaged files. A small sound file (IPv4 or IPv6, with a
// crowded prefix, gaps and shared records) is damaged by the input's patches,
// either before Open (which must refuse it or give a reader whose lookups
// stay in bounds) or after it (a file damaged while mapped). The file is an
// exactly sized heap block, so AddressSanitizer stops any read past it; the
// lookups, and the whole-file check, must read only inside.
//
// Input: byte 0 picks the family (bit 0), damage after Open (bit 1) and a cut
// of the file before Open (bit 2). Then patches, each a region (header,
// vector index near the used cells, region strings, segment index), a 16-bit
// offset into it, a length and that many bytes. What is left after the last
// whole patch is read as addresses to look up, 16 bytes each.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "address/address.h"
#include "service/data/mkxdb.h"
#include "service/data/xdb.h"

namespace {

namespace xdb = service::data::xdb;
namespace mk = service::data::mkxdb;
using Address = pelkora::Address16;

std::string SoundFile(int family) {
  const int shift = family == 4 ? 0 : 96;
  const mk::Key base = family == 4 ? mk::Key(0x0a140000u) : mk::Key(0x2a01) << 112;
  std::vector<mk::Segment> segments;
  mk::Key at = base;
  for (int i = 0; i < 80; ++i) {
    const mk::Key length = mk::Key(1 + (i * 37) % 50) << shift;
    at += (i % 3 == 0 ? mk::Key(i % 7) : 0) << shift;
    segments.push_back({at, at + length - 1, "国|省|市|ISP" + std::to_string(i % 5) + "|CN"});
    at += length;
  }
  // One range across many two-byte prefixes, and one foreign name by code.
  const mk::Key wide = family == 4 ? mk::Key(0xc0000000u) : mk::Key(0x2400) << 112;
  const mk::Segment across{wide, wide + (mk::Key(0x30000) << (family == 4 ? 0 : 96)) - 1, "Korea|0|0|0|KR"};
  segments.insert(across.first < base ? segments.begin() : segments.end(), across);
  auto file = mk::BuildXdb(family, 1, segments);
  if (!file.ok()) {
    std::fprintf(stderr, "%s\n", file.error().message().c_str());
    __builtin_trap();
  }
  return file.value();
}

const std::string& Sound(int family) {
  static const std::string v4 = SoundFile(4), v6 = SoundFile(6);
  return family == 4 ? v4 : v6;
}

// The addresses every run looks up: in and around the ranges.
std::vector<Address> Probes(int family) {
  std::vector<Address> out;
  const std::string& f = Sound(family);
  const auto* p = reinterpret_cast<const unsigned char*>(f.data());
  const std::size_t es = xdb::EntrySize(family);
  const std::size_t first = xdb::ReadU32(p + xdb::kHdrFirst), last = xdb::ReadU32(p + xdb::kHdrLast);
  for (std::size_t at = first; at <= last; at += es) {
    for (std::size_t half : {std::size_t{0}, family == 4 ? std::size_t{4} : std::size_t{16}}) {
      Address a{};
      if (family == 4) {
        a[10] = a[11] = 0xff;
        const std::uint32_t v = xdb::ReadU32(p + at + half);
        for (int b = 0; b < 4; ++b) a[12 + b] = static_cast<std::uint8_t>(v >> (8 * (3 - b)));
      } else {
        std::memcpy(a.data(), p + at + half, 16);
      }
      out.push_back(a);
      a[15] = static_cast<std::uint8_t>(a[15] + 1);
      out.push_back(a);
    }
  }
  return out;
}

struct Reader {
  std::size_t at = 0;
  const std::uint8_t* data;
  std::size_t size;
  bool Has(std::size_t n) const { return size - at >= n; }
  std::uint8_t U8() { return data[at++]; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Reader in{1, data, size};
  const int family = (data[0] & 1) ? 6 : 4;
  const bool later = (data[0] & 2) != 0;
  const std::string& sound = Sound(family);
  std::string bytes = sound;

  const auto* p = reinterpret_cast<const unsigned char*>(sound.data());
  const std::size_t first = xdb::ReadU32(p + xdb::kHdrFirst);
  const std::size_t end = xdb::ReadU32(p + xdb::kHdrLast) + xdb::EntrySize(family);
  // The used cells lie around the ranges' prefixes: the vector index of
  // 10.20/16 (IPv4) or 2a01/16 (IPv6) and of the wide range.
  const std::size_t cells = xdb::kVectorOffset + (family == 4 ? 0x0a14u : 0x2a01u) * xdb::kCellSize - 64;
  const std::size_t wide = xdb::kVectorOffset + (family == 4 ? 0xc000u : 0x2400u) * xdb::kCellSize;
  const struct {
    std::size_t from, size;
  } regions[] = {{0, xdb::kHeaderSize},
                 {cells, 256},
                 {wide, 0x300 * xdb::kCellSize},
                 {xdb::kRegionOffset, first - xdb::kRegionOffset},
                 {first, end - first}};
  std::size_t cut = bytes.size();
  while (in.Has(4)) {
    const auto& r = regions[in.U8() % std::size(regions)];
    const std::size_t off = (static_cast<std::size_t>(in.U8()) << 8 | in.U8()) % r.size;
    const std::size_t len = in.U8() % 16;
    if (!in.Has(len)) break;
    for (std::size_t k = 0; k < len && r.from + off + k < bytes.size(); ++k)
      bytes[r.from + off + k] = static_cast<char>(data[in.at + k]);
    in.at += len;
    if (data[0] & 4) cut = (cut * 7 + off) % (bytes.size() + 1);
  }
  static const std::vector<Address> probes4 = Probes(4), probes6 = Probes(6);
  std::vector<Address> probes = family == 4 ? probes4 : probes6;
  for (std::size_t at = in.at; at + 16 <= size; at += 16) {
    Address a;
    std::memcpy(a.data(), data + at, 16);
    if (family == 4) a[0] = a[1] = a[2] = a[3] = a[4] = a[5] = a[6] = a[7] = a[8] = a[9] = 0, a[10] = a[11] = 0xff;
    probes.push_back(a);
  }

  // An exactly sized block: the reader is given the cut size before Open,
  // the sound size when the damage comes later (a mapping keeps its size).
  const std::size_t length = later ? bytes.size() : cut;
  const std::unique_ptr<unsigned char[]> file(new unsigned char[length == 0 ? 1 : length]);
  std::memcpy(file.get(), (later ? sound : bytes).data(), length);
  auto reader = xdb::Reader::Open(file.get(), length, family, "fuzz.xdb");
  if (later && !reader.ok()) __builtin_trap();  // the sound file must open
  if (!reader.ok()) return 0;
  if (later) std::memcpy(file.get(), bytes.data(), length);
  std::size_t found = 0;
  for (const Address& a : probes) {
    if (const auto v = reader.value().Find(a))
      found += v->country.size() + v->province.size() + v->city.size() + v->isp.size();
  }
  (void)reader.value().CheckEntries();
  return static_cast<int>(found & 0);
}
