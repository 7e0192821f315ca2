// Custom tools answer the shared CommandOutput record.
#pragma once
#include "commands/exec/command_output.hpp"

namespace morvik::customtools {

using morvik::CommandOutput;

inline Json command_output_json(const CommandOutput& o) { return morvik::to_json(o); }

}  // namespace morvik::customtools
