// Window-title tests of the desktop commands, done here rather than by the
// helper: an exact comparison, one without regard to case, and PowerShell's
// "-like" wildcard test (`*` any run, `?` one character, `[abc]`/`[a-z]` one
// of a set, a backtick makes the next character literal), also without
// regard to case. A wildcard pattern that is not well formed (an unclosed
// `[`) matches nothing.
#pragma once
#include <string>
#include <string_view>

namespace morvik::automation {

bool equals_ignore_case(std::string_view a, std::string_view b);
bool like_match(std::string_view text, std::string_view pattern);
// `text` -like "*" + part + "*": the containment test of the window lookups.
bool title_contains(std::string_view text, std::string_view part);

}  // namespace morvik::automation
