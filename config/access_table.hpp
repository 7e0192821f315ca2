// The access rights of window "main": which platform operations its pages may
// call, and within which scopes.
#pragma once
#include <string>
#include <vector>

namespace morvik::config {

struct AccessTable {
  std::vector<std::string> allowed;  // operation identifiers "plugin:<plugin>|<op>"
};

AccessTable make_access_table();

}  // namespace morvik::config
