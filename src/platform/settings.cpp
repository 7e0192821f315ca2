#include "platform/settings.hpp"

#include <cctype>
#include <cstdlib>

namespace morvik::platform {

std::string setting(std::string_view key, std::string_view fallback) {
  std::string var = "MORVIK_";
  for (char c : key) var += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* v = std::getenv(var.c_str())) return v;
  return std::string(fallback);
}

}  // namespace morvik::platform
