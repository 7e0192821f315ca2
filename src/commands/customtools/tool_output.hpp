// CommandOutput, the answer of a command that runs a process to completion:
// {stdout, stderr, exit_code (int or null), timed_out}, in this order.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "lib/json.hpp"

namespace morvik::customtools {

struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int32_t> exit_code;
  bool timed_out = false;
};

inline Json command_output_json(const CommandOutput& o) {
  Json j = Json::object();
  j["stdout"] = o.stdout_text;
  j["stderr"] = o.stderr_text;
  j["exit_code"] = o.exit_code ? Json(*o.exit_code) : Json();
  j["timed_out"] = o.timed_out;
  return j;
}

}  // namespace morvik::customtools
