// Trimming of surrounding white space in UTF-8 text, Unicode white space
// included (no-break space, ideographic space, ...).
#pragma once
#include <string>
#include <string_view>

namespace morvik::claude {

std::string trim_unicode_space(std::string_view text);

}  // namespace morvik::claude
