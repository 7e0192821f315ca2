/*
 * Decodes in two libpng steps: the first reads the header for the size, the second converts the
 * pixels into the buffer sized from it.
 */
#include "platform/png.hpp"

#include <png.h>

#include <cstring>

namespace morvik::platform {

bool decode_png_rgba(std::string_view png, RgbaImage& out, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    error = image.message;
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.pixels.assign(PNG_IMAGE_SIZE(image), 0);
  // A failure here leaves `out` already resized, so only the return value tells.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

}  // namespace morvik::platform
