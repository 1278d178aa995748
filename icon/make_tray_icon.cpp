// SPDX-License-Identifier: Apache-2.0
// Draws the tray icon and writes it out, at build time:
//
//   make_tray_icon [--size N] --inc FILE   the PNG's bytes as a C++ initializer list
//   make_tray_icon [--size N] --png FILE   the PNG itself (the desktop's icons)
//   make_tray_icon --icns FILE             the macOS application icon
//
// The icon is an N by N RGBA image (32 unless told; 16 to 1024): a green disc
// that touches all four edges, with a white heartbeat line across its middle,
// transparent outside the disc. The drawing is made for 32 pixels and scaled,
// so every size shows the same picture; every pixel is supersampled, so the
// rim and the line are anti-aliased.
//
// The application icon is the same drawing inside the margin of macOS's icon
// grid (100 of 1024 pixels on each side), at every size macOS asks for, in an
// ICNS file: "icns" and the file's length, then one element per image, each
// its four-character type, its length (header included) and a PNG; lengths
// are big-endian 32-bit numbers.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDesignSize = 32;       // the size the drawing below is made for
constexpr int kSamples = 16;          // per pixel and axis, at the design size
constexpr int kIconGridMargin = 100;  // of 1024, each side: macOS's application icon grid

// The ICNS element types of PNG images, and the pixel size of each: 1x and
// 2x for the 16, 32, 128, 256 and 512 point icons.
struct IcnsImage {
  char type[5];
  int pixels;
};
constexpr std::array<IcnsImage, 10> kIcnsImages = {{
    {"icp4", 16},
    {"ic11", 32},
    {"icp5", 32},
    {"ic12", 64},
    {"ic07", 128},
    {"ic13", 256},
    {"ic08", 256},
    {"ic14", 512},
    {"ic09", 512},
    {"ic10", 1024},
}};
constexpr std::array<std::uint8_t, 3> kGreen = {36, 170, 29};
constexpr std::array<std::uint8_t, 3> kWhite = {255, 255, 255};

struct Point {
  double x, y;
};

// The heartbeat: flat, a sharp spike up and down, a small bump, flat again; in
// pixels of the 32-pixel design, y growing downwards. It stays inside the disc, clear of the rim.
constexpr std::array<Point, 9> kPulse = {{
    {4.0, 16.0},
    {11.0, 16.0},
    {13.5, 7.5},
    {17.5, 24.5},
    {20.0, 16.0},
    {21.5, 16.0},
    {23.0, 13.5},
    {24.5, 16.0},
    {28.0, 16.0},
}};
constexpr double kPulseHalfWidth = 1.25;

double DistanceToSegment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// `p` in design pixels.
bool OnPulse(Point p) {
  for (std::size_t i = 0; i + 1 < kPulse.size(); ++i) {
    if (DistanceToSegment(p, kPulse[i], kPulse[i + 1]) <= kPulseHalfWidth) return true;
  }
  return false;
}

// `p` in design pixels.
bool InDisc(Point p) {
  const double r = kDesignSize / 2.0;
  return std::hypot(p.x - r, p.y - r) <= r;
}

// Straight (not premultiplied) RGBA, row by row: the drawing fills the
// square but for `margin` pixels on each side. Larger sizes take fewer
// samples per pixel, as many per design pixel.
std::vector<std::uint8_t> Draw(int size, int margin = 0) {
  const int inner = size - 2 * margin;
  const double scale = static_cast<double>(kDesignSize) / inner;
  const int samples = std::max(2, kSamples * kDesignSize / inner);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int disc = 0, line = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const Point p{(x - margin + (sx + 0.5) / samples) * scale, (y - margin + (sy + 0.5) / samples) * scale};
          if (!InDisc(p)) continue;
          ++disc;
          if (OnPulse(p)) ++line;
        }
      }
      if (disc == 0) continue;
      std::uint8_t* px = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      const double white = static_cast<double>(line) / disc;
      for (int c = 0; c < 3; ++c) {
        px[c] = static_cast<std::uint8_t>(std::lround(kGreen[c] + (kWhite[c] - kGreen[c]) * white));
      }
      px[3] = static_cast<std::uint8_t>(std::lround(255.0 * disc / (samples * samples)));
    }
  }
  return rgba;
}

bool EncodePng(int side, const std::vector<std::uint8_t>& rgba, std::vector<std::uint8_t>& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(side);
  image.height = static_cast<png_uint_32>(side);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "make_tray_icon: %s\n", image.message);
    return false;
  }
  png.resize(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) {
    std::fprintf(stderr, "make_tray_icon: %s\n", image.message);
    return false;
  }
  png.resize(size);
  return true;
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "make_tray_icon: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

void AppendBigEndian32(std::string& out, std::size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// The application icon as an ICNS file, or nothing when a PNG could not be made.
bool MakeIcns(std::string& icns) {
  std::string body;
  for (const IcnsImage& image : kIcnsImages) {
    const int margin = static_cast<int>(std::lround(image.pixels * kIconGridMargin / 1024.0));
    std::vector<std::uint8_t> png;
    if (!EncodePng(image.pixels, Draw(image.pixels, margin), png)) return false;
    body.append(image.type, 4);
    AppendBigEndian32(body, png.size() + 8);
    body.append(png.begin(), png.end());
  }
  icns = "icns";
  AppendBigEndian32(icns, body.size() + 8);
  icns += body;
  return true;
}

std::string AsInitializer(const std::vector<std::uint8_t>& bytes) {
  std::string out = "// Generated by make_tray_icon. Do not edit.\n";
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "0x%02x,", bytes[i]);
    out += buf;
    out += (i % 16 == 15) ? '\n' : ' ';
  }
  out += '\n';
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "usage: make_tray_icon [--size N] --inc FILE | --png FILE, or make_tray_icon --icns FILE\n";
  if (argc == 3 && std::strcmp(argv[1], "--icns") == 0) {
    std::string icns;
    return MakeIcns(icns) && WriteFile(argv[2], icns) ? 0 : 1;
  }
  int size = kDesignSize;
  int arg = 1;
  if (argc == 5 && std::strcmp(argv[1], "--size") == 0) {
    char* end = nullptr;
    const long n = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || n < 16 || n > 1024) {
      std::fprintf(stderr, "make_tray_icon: the size must be a number from 16 to 1024\n");
      return 2;
    }
    size = static_cast<int>(n);
    arg = 3;
  }
  if (argc != arg + 2 || (std::strcmp(argv[arg], "--inc") != 0 && std::strcmp(argv[arg], "--png") != 0)) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::vector<std::uint8_t> png;
  if (!EncodePng(size, Draw(size), png)) return 1;
  const std::string data =
      std::strcmp(argv[arg], "--inc") == 0 ? AsInitializer(png) : std::string(png.begin(), png.end());
  return WriteFile(argv[arg + 1], data) ? 0 : 1;
}
