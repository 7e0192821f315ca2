#include "commands/exec/command_output.hpp"

namespace morvik {

Json to_json(const CommandOutput& output) { return to_json(CommandOutput(output)); }

Json to_json(CommandOutput&& output) {
  Json j = object_with_room(4);
  j["stdout"] = std::move(output.stdout_text);
  j["stderr"] = std::move(output.stderr_text);
  j["exit_code"] = output.exit_code ? Json(*output.exit_code) : Json(nullptr);
  j["timed_out"] = output.timed_out;
  return j;
}

CommandOutput finished_output(platform::CaptureResult&& result) {
  CommandOutput out;
  out.stdout_text = std::move(result.stdout_text);
  out.stderr_text = std::move(result.stderr_text);
  if (result.stdout_truncated) out.stdout_text += kOutputCutMarker;
  if (result.stderr_truncated) out.stderr_text += kOutputCutMarker;
  out.exit_code = result.exit_code;
  out.timed_out = false;
  return out;
}

CommandOutput timed_out_output(std::string stderr_text) {
  CommandOutput out;
  out.stderr_text = std::move(stderr_text);
  out.timed_out = true;
  return out;
}

}  // namespace morvik
