#include "config/access_table.hpp"

namespace morvik::config {

AccessTable make_access_table() { return AccessTable{}; }

}  // namespace morvik::config
