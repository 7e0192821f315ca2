// CommandOutput: the answer of every command that runs a process to its end
// (execute_command, execute_custom_tool, ssh_execute_command). Its JSON form
// always carries the four keys in this order: stdout, stderr, exit_code
// (null when there is none), timed_out.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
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
  void feed_stdout(std::string_view bytes);
  void feed_stderr(std::string_view bytes);
  static bool needs_room(const std::string& text, std::string_view bytes);
  static void make_room(std::string& text, std::string_view bytes, size_t whole);
  std::string stdout_json_;  // the text so far: {"stdout":"...
  std::string stderr_json_;  // the stderr string so far: "...
  JsonStringWriter stdout_writer_;
  JsonStringWriter stderr_writer_;
  // stderr's text is copied behind stdout's at the end. While both are read,
  // stderr's sink faults in the room of stdout's text that the two will fill,
  // so that neither stdout's writer nor that copy waits for fresh pages.
  std::mutex room_mutex_;        // held while stdout's text moves and while its room is faulted in
  char* room_ = nullptr;         // stdout's text buffer and its capacity (under room_mutex_)
  size_t room_size_ = 0;
  size_t faulted_ = 0;           // room_ is faulted in up to here (under room_mutex_)
  std::atomic<size_t> stdout_size_{0};
  size_t next_fault_at_ = 0;     // stderr's sink only
};

}  // namespace morvik
