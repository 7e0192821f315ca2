/*
 * Searches a target for the kOpenRule pattern, which is compiled once, on the first call, and then
 * reused.
 */
#include "config/open_rule.hpp"

#include <regex>
#include <string>

#include "config/app_config.hpp"

namespace morvik::config {

bool matches_open_rule(std::string_view target) {
  static const std::regex rule(std::string(kOpenRule), std::regex::ECMAScript);
  return std::regex_search(std::string(target), rule);
}

}  // namespace morvik::config
