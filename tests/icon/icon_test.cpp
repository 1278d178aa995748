#include "icon/icon.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tray/fake_tray.h"

namespace icon {
namespace {

struct Pixel {
  int r, g, b, a;
};

class TrayIcon : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto png = TrayIconPNG();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    width_ = static_cast<int>(image.width);
    height_ = static_cast<int>(image.height);
    image.format = PNG_FORMAT_RGBA;
    rgba_.resize(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba_.data(), 0, nullptr)) << image.message;
  }

  Pixel At(int x, int y) const {
    const std::uint8_t* p = &rgba_[(y * width_ + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }

  int width_ = 0, height_ = 0;
  std::vector<std::uint8_t> rgba_;
};

TEST_F(TrayIcon, IsA32By32EightBitRgbaPng) {
  const auto png = TrayIconPNG();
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
    SCOPED_TRACE(c.what);
    const Pixel p = At(c.x, c.y);
    switch (c.expect) {
      case kTransparent:
        EXPECT_EQ(p.a, 0);
        break;
      case kGreen:
        EXPECT_GE(p.a, 240);  // edge pixels lose a sliver to the rim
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
  EXPECT_EQ(At(16, 28).a, 255);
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

}  // namespace
}  // namespace icon
