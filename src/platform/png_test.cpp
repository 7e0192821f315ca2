/*
 * Runs the decoder over two icons, a damaged fixture and a text that is no PNG, checking the
 * dimensions of good images and a non-empty error for bad ones.
 */
#include "platform/png.hpp"

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace morvik::platform {
namespace {

TEST(PngTest, IconsDecodeAndDamagedOnesFailWithTheDecodersText) {
  struct {
    const char* file;
    uint32_t size;  // 0: must fail
  } cases[] = {{"config/icons/128x128.png", 128}, {"config/icons/16x16.png", 16},
               {"tests/fixtures/corrupt-icon.png", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto bytes = morvik::testing::read_text(std::string(MORVIK_SOURCE_DIR) + "/" + c.file);
    RgbaImage img;
    std::string error;
    bool ok = decode_png_rgba(bytes, img, error);
    EXPECT_EQ(ok, c.size != 0) << error;
    if (ok) {
      EXPECT_EQ(img.width, c.size);
      EXPECT_EQ(img.height, c.size);
      // Unpadded rows of 4-byte pixels: 128 x 128 gives 65536 bytes.
      EXPECT_EQ(img.pixels.size(), size_t{c.size} * c.size * 4);
    } else {
      EXPECT_FALSE(error.empty());
    }
  }
  RgbaImage img;
  std::string error;
  // Without a PNG signature the header read already fails, before `img` is touched.
  EXPECT_FALSE(decode_png_rgba("not a png", img, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace morvik::platform
