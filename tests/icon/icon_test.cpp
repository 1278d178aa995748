// SPDX-License-Identifier: Apache-2.0
#include "icon/icon.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tray/fake_tray.h"

namespace icon {
namespace {

// Checks the application's pictures by decoding PNG bytes to straight RGBA with libpng and probing
// single pixels. Decode fills an Image; ExpectGreenDiscWithWhitePulse then scales one table of
// points from a 32-pixel drawing to the image's size, so the same expectations serve the tray
// icon, the larger ICNS elements and the desktop icons. The TrayIcon fixture decodes before each
// of its tests, while the others read files whose paths come from macros, or compare raw bytes.
struct Pixel {
  int r, g, b, a;
};

// A PNG decoded to straight RGBA.
struct Image {
  int width = 0, height = 0;
  // Rows run from top to bottom without padding, 4 bytes a pixel, so the size is width * height *
  // 4.
  std::vector<std::uint8_t> rgba;

  Pixel At(int x, int y) const {
    // The index is not range-checked, so x and y must lie inside the picture. At width 32, (6, 15)
    // starts at byte (15 * 32 + 6) * 4 = 1944.
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

::testing::AssertionResult Decode(std::span<const std::uint8_t> png, Image& out) {
  png_image image;
  // libpng's simplified API needs the struct zeroed and its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    return ::testing::AssertionFailure() << image.message;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  // Set between the two read calls: the first fills in the file's own format, and the second
  // converts to the one found here. PNG_IMAGE_SIZE depends on it too, giving 4096 bytes for 32 by
  // 32.
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    return ::testing::AssertionFailure() << image.message;
  }
  return ::testing::AssertionSuccess();
}

// The picture at any size: points of the 32-pixel drawing, scaled to the
// pixel that holds them, inside `margin` transparent pixels on each side.
void ExpectGreenDiscWithWhitePulse(const Image& image, int margin = 0) {
  // A failed ASSERT leaves only this helper; the calling test goes on after it.
  ASSERT_EQ(image.width, image.height);
  const int n = image.width - 2 * margin;
  // Probes the outermost and innermost margin pixels. Without a margin the loop must stop at once,
  // as margin - 1 would be the coordinate -1.
  for (const int edge : {0, margin - 1}) {
    if (margin == 0) break;
    EXPECT_EQ(image.At(image.width / 2, edge).a, 0) << "the margin at the top";
    EXPECT_EQ(image.At(edge, image.height / 2).a, 0) << "the margin at the left";
  }
  enum Expect { kTransparent, kGreen, kWhite };
  struct Case {
    int x, y;
    const char* what;
    Expect expect;
  };
  const Case cases[] = {
      {0, 0, "top-left corner", kTransparent},
      {31, 0, "top-right corner", kTransparent},
      {0, 31, "bottom-left corner", kTransparent},
      {31, 31, "bottom-right corner", kTransparent},
      {0, 15, "left edge", kGreen},
      {31, 16, "right edge", kGreen},
      {15, 0, "top edge", kGreen},
      {16, 31, "bottom edge", kGreen},
      {16, 28, "inside, below the line", kGreen},
      {6, 15, "the pulse, left", kWhite},
      {26, 16, "the pulse, right", kWhite},
  };
  for (const Case& c : cases) {
    // Adding 0.5 aims at the middle of the drawing's pixel, and the cast rounds down. With margin
    // 100 and n 824, point 31 gives 31.5 * 824 / 32 = 811.1, so pixel 911; with n 32 and no margin
    // it stays 31.
    const int x = margin + static_cast<int>((c.x + 0.5) * n / 32), y = margin + static_cast<int>((c.y + 0.5) * n / 32);
    SCOPED_TRACE(testing::Message() << c.what << " at " << x << "," << y << " of " << n);
    const Pixel p = image.At(x, y);
    switch (c.expect) {
      case kTransparent: EXPECT_EQ(p.a, 0); break;
      case kGreen:
        EXPECT_GE(p.a, 240);  // edge pixels lose a sliver to the rim
        // Colours are compared exactly even on the rim, because straight RGBA does not mix alpha
        // into them.
        EXPECT_EQ(p.r, 36);
        EXPECT_EQ(p.g, 170);
        EXPECT_EQ(p.b, 29);
        break;
      case kWhite:
        EXPECT_EQ(p.a, 255);
        EXPECT_EQ(p.r, 255);
        EXPECT_EQ(p.g, 255);
        EXPECT_EQ(p.b, 255);
        break;
    }
  }
  // At n 32 this is point (16, 28) of the table again, but here full opacity is required, not just
  // 240.
  EXPECT_EQ(image.At(margin + n / 2, margin + n * 28 / 32).a, 255);
}

class TrayIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so tests can rely on a decoded
    // image_.
    ASSERT_TRUE(Decode(TrayIconPNG(), image_));
    width_ = image_.width;
    height_ = image_.height;
  }

  Pixel At(int x, int y) const { return image_.At(x, y); }

  Image image_;
  int width_ = 0, height_ = 0;
};

TEST_F(TrayIcon, IsA32By32EightBitRgbaPng) {
  const auto png = TrayIconPNG();
  // 33 bytes are the 8-byte signature and the 25-byte IHDR chunk, so the fixed offsets below are
  // in range. The raw bytes are examined because Decode turns any PNG into 8-bit RGBA and would
  // hide the file's own format.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 6) << "colour type: RGBA";
  EXPECT_EQ(width_, 32);
  EXPECT_EQ(height_, 32);
}

TEST_F(TrayIcon, GreenDiscTouchingEveryEdgeWithAWhitePulseAcrossTheMiddle) {
  ASSERT_EQ(width_, 32);
  ExpectGreenDiscWithWhitePulse(image_);
}

TEST_F(TrayIcon, RimIsAntiAliasedAndNothingShowsOutsideTheDisc) {
  ASSERT_EQ(width_, 32);
  int partial = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const int a = At(x, y).a;
      // Distance from the disc's centre to the pixel's nearest point.
      const double dx = std::max(std::abs(x + 0.5 - 16.0) - 0.5, 0.0);
      const double dy = std::max(std::abs(y + 0.5 - 16.0) - 0.5, 0.0);
      // Pixel (0, 0) has dx = dy = 15, a distance of 21.2, so it must be clear. Pixel (4, 4) has
      // 11 and 11, a distance of 15.6, so the disc may cover part of it.
      if (std::hypot(dx, dy) > 16.0) {
        EXPECT_EQ(a, 0) << x << "," << y;
      } else if (a > 0 && a < 255) {
        ++partial;
      }
    }
  }
  // A hard-edged disc has no partial pixels; a smooth rim has dozens.
  EXPECT_GE(partial, 40);
}

TEST(SetTrayIcon, HandsTheIconBytesToTheTray) {
  tray::FakeTray tray;
  SetTrayIcon(tray);
  const auto want = TrayIconPNG();
  EXPECT_EQ(tray.Icon(), std::vector<std::uint8_t>(want.begin(), want.end()));
}

// A file that cannot be opened yields an empty vector, not an error, so callers have to check the
// size or content.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t BigEndian32(const std::uint8_t* p) {
  // The casts come before the shifts because a byte promotes to int, where a high bit shifted by
  // 24 would reach the sign.
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The application icon, read back as macOS reads an ICNS file: "icns" and the
// file's length, then elements of a type and a length that counts its own
// header. Every PNG type macOS asks for is there once, at its size, with
// the drawing inside the icon grid's margin.
TEST(ApplicationIcon, HoldsEveryPngSizeMacOSAsksFor) {
  const std::vector<std::uint8_t> icns = ReadFile(PELKORA_ICNS);
  ASSERT_GE(icns.size(), 8u) << PELKORA_ICNS;
  ASSERT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  ASSERT_EQ(BigEndian32(&icns[4]), icns.size());
  std::map<std::string, Image> images;
  for (std::size_t at = 8; at < icns.size();) {
    ASSERT_LE(at + 8, icns.size());
    const std::string type(icns.begin() + static_cast<std::ptrdiff_t>(at),
                           icns.begin() + static_cast<std::ptrdiff_t>(at + 4));
    const std::uint32_t length = BigEndian32(&icns[at + 4]);
    // A length below 8 would make length - 8 wrap around, and a length of 0 would keep the loop in
    // place for ever.
    ASSERT_GE(length, 8u) << type;
    ASSERT_LE(at + length, icns.size()) << type;
    SCOPED_TRACE(type);
    Image image;
    ASSERT_TRUE(Decode(std::span<const std::uint8_t>(&icns[at + 8], length - 8), image));
    EXPECT_TRUE(images.emplace(type, std::move(image)).second) << "twice";
    at += length;
  }
  const std::map<std::string, int> want = {{"icp4", 16},  {"icp5", 32},  {"ic11", 32},  {"ic12", 64},  {"ic07", 128},
                                           {"ic13", 256}, {"ic08", 256}, {"ic14", 512}, {"ic09", 512}, {"ic10", 1024}};
  // Equal counts, together with each wanted type being found below, rule out extra types.
  ASSERT_EQ(images.size(), want.size());
  for (const auto& [type, pixels] : want) {
    SCOPED_TRACE(type);
    ASSERT_EQ(images.count(type), 1u);
    const Image& image = images.at(type);
    EXPECT_EQ(image.width, pixels);
    EXPECT_EQ(image.height, pixels);
    // Smaller sizes are checked for dimensions only. The margin is 100/1024 of the width, rounded:
    // 6 pixels at 64, 13 at 128 (from 12.5) and 100 at 1024.
    if (pixels >= 64) ExpectGreenDiscWithWhitePulse(image, static_cast<int>(std::lround(pixels * 100 / 1024.0)));
  }
}

#ifdef PELKORA_DESKTOP_ICONS
// The applications menu's icons, as the build drew them into the hicolor
// theme's folders.
class DesktopIcon : public ::testing::TestWithParam<int> {};

std::string DesktopIconPath(int size) {
  const std::string dir = std::to_string(size) + "x" + std::to_string(size);
  return std::string(PELKORA_DESKTOP_ICONS) + "/" + dir + "/apps/com.marlowfen.pelkora.png";
}

TEST_P(DesktopIcon, IsTheTrayPictureAtItsFolderSize) {
  const int size = GetParam();
  const std::vector<std::uint8_t> png = ReadFile(DesktopIconPath(size));
  ASSERT_FALSE(png.empty()) << DesktopIconPath(size);
  Image image;
  ASSERT_TRUE(Decode(png, image));
  // The height needs no check here, since the helper asserts that the picture is square.
  EXPECT_EQ(image.width, size);
  ExpectGreenDiscWithWhitePulse(image);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DesktopIcon, ::testing::Values(48, 64, 128, 256));

TEST(DesktopIcon32, IsTheTrayIconItself) {
  const auto tray = TrayIconPNG();
  EXPECT_EQ(ReadFile(DesktopIconPath(32)), std::vector<std::uint8_t>(tray.begin(), tray.end()));
}
#endif

}  // namespace
}  // namespace icon
