// Protection of secrets for the current user.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace morvik::platform {

std::string protect_secret(std::string_view plain);
std::optional<std::string> unprotect_secret(std::string_view protected_text);

}  // namespace morvik::platform
