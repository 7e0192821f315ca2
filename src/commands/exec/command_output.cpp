#include "commands/exec/command_output.hpp"

#include <algorithm>

#include "platform/huge_pages.hpp"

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

CommandOutputWriter::CommandOutputWriter()
    : stdout_json_(R"({"stdout":)"), stdout_writer_(stdout_json_), stderr_writer_(stderr_json_) {}

void CommandOutputWriter::connect(platform::CaptureOptions& options) {
  options.stdout_sink = [this](std::string_view bytes) { feed(stdout_json_, stdout_writer_, bytes, true); };
  options.stderr_sink = [this](std::string_view bytes) { feed(stderr_json_, stderr_writer_, bytes, false); };
}

// Makes room before the writer appends, so that a long output is never copied
// as its text grows: a piece grows at most sixfold (a control byte becomes
// \u00XX). Once the text outgrows kEagerBytes, room for a whole stream is
// reserved at once, for stdout room for both (address space only; the pages
// are touched as the text fills them), so that stderr is later appended to
// stdout's text in place.
void CommandOutputWriter::feed(std::string& text, JsonStringWriter& writer, std::string_view bytes, bool for_both) {
  constexpr size_t kEagerBytes = 1u << 20;
  constexpr size_t kStream = kOutputCapBytes + (1u << 20);
  size_t need = text.size() + 6 * bytes.size() + 64;
  if (need > text.capacity()) {
    size_t room = std::max(text.size() * 2, need);
    if (need > kEagerBytes) room = std::max(room, for_both ? 2 * kStream : kStream);
    text.reserve(room);
    platform::prefer_huge_pages(text);
  }
  writer.feed(bytes);
}

std::string CommandOutputWriter::finish(const platform::CaptureResult& result) {
  stdout_writer_.end_bytes();
  if (result.stdout_truncated) stdout_writer_.feed(kOutputCutMarker);
  stdout_writer_.close();
  stderr_writer_.end_bytes();
  if (result.stderr_truncated) stderr_writer_.feed(kOutputCutMarker);
  stderr_writer_.close();
  std::string text = std::move(stdout_json_);
  text += R"(,"stderr":)";
  text += stderr_json_;
  text += R"(,"exit_code":)";
  text += result.exit_code ? std::to_string(*result.exit_code) : "null";
  text += R"(,"timed_out":false})";
  return text;
}

}  // namespace morvik
