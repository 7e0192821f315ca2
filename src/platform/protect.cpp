#include "platform/protect.hpp"

#include <stdexcept>

namespace morvik::platform {

std::string protect_secret(std::string_view) { throw std::runtime_error("Schutz von Geheimnissen nicht verfuegbar"); }
std::optional<std::string> unprotect_secret(std::string_view) { return std::nullopt; }

}  // namespace morvik::platform
