// CommandOutput: the answer of every command that runs a process to its end
// (execute_command, execute_custom_tool, ssh_execute_command). Its JSON form
// always carries the four keys in this order: stdout, stderr, exit_code
// (null when there is none), timed_out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/process.hpp"

namespace morvik {

struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<int32_t> exit_code;
  bool timed_out = false;
};

Json to_json(const CommandOutput& output);
// The same, moving the captured streams into the record instead of copying
// them (they can be 64 MiB each).
Json to_json(CommandOutput&& output);

// Each captured stream is kept up to this many bytes; the rest is read and
// dropped and the stream ends with kOutputCutMarker.
inline constexpr size_t kOutputCapBytes = size_t{64} << 20;
inline constexpr const char* kOutputCutMarker = "\n[Ausgabe nach 64 MiB abgeschnitten]";

// The record of a process that ran to its end (capture made with
// kOutputCapBytes): decoded streams, a cut marker on a stream that was cut.
CommandOutput finished_output(platform::CaptureResult&& result);

// The record of a wait that timed out: empty stdout, the given text in
// stderr, no exit code.
CommandOutput timed_out_output(std::string stderr_text);

// Writes the JSON text of a finished record while the process's output is
// read (capture made with kOutputCapBytes): the text
// dump_compact(to_json(finished_output(result))) gives, without keeping the
// raw streams and writing them out a second time.
//
// Threading: stdout's sink writes only stdout's text and stderr's sink only
// stderr's, so the runner may call the two at the same time from two threads
// (one sink never twice at once); finish() runs after the capture returned.
class CommandOutputWriter {
 public:
  CommandOutputWriter();
  CommandOutputWriter(const CommandOutputWriter&) = delete;
  CommandOutputWriter& operator=(const CommandOutputWriter&) = delete;

  // Sets the stream sinks of `options` to this writer.
  void connect(platform::CaptureOptions& options);
  // The record's text once the process has ended (the capture did not time out).
  std::string finish(const platform::CaptureResult& result);

 private:
  static void feed(std::string& text, JsonStringWriter& writer, std::string_view bytes, bool for_both);
  std::string stdout_json_;  // the text so far: {"stdout":"...
  std::string stderr_json_;  // the stderr string so far: "...
  JsonStringWriter stdout_writer_;
  JsonStringWriter stderr_writer_;
};

}  // namespace morvik
