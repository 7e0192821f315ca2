// PNG decoding to 8-bit RGBA pixels (libpng). A damaged or truncated image is
// an error with the decoder's own text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvik::platform {

struct RgbaImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows top to bottom, 4 bytes per pixel, no padding
};

bool decode_png_rgba(std::string_view png, RgbaImage& out, std::string& error);

}  // namespace morvik::platform
