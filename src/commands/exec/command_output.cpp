#include "commands/exec/command_output.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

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
  options.stdout_sink = [this](std::string_view bytes) { feed_stdout(bytes); };
  options.stderr_sink = [this](std::string_view bytes) { feed_stderr(bytes); };
}

namespace {
constexpr size_t kEagerBytes = 1u << 20;
constexpr size_t kStream = kOutputCapBytes + (1u << 20);
constexpr uintptr_t kPage = 4096;
}  // namespace

// Makes room before the writer appends, so that a long output is never copied
// as its text grows: a piece grows at most sixfold (a control byte becomes
// \u00XX). Once the text outgrows kEagerBytes, `whole` bytes are reserved at
// once (address space only; the pages are touched as the text fills them).
// The room is left to small pages: on a virtual machine that hands free
// memory back to its host, the first touch of a huge page can stall for
// hundreds of milliseconds.
bool CommandOutputWriter::needs_room(const std::string& text, std::string_view bytes) {
  return text.size() + 6 * bytes.size() + 64 > text.capacity();
}

void CommandOutputWriter::make_room(std::string& text, std::string_view bytes, size_t whole) {
  if (!needs_room(text, bytes)) return;
  size_t need = text.size() + 6 * bytes.size() + 64;
  size_t room = std::max(text.size() * 2, need);
  if (need > kEagerBytes) room = std::max(room, whole);
  text.reserve(room);
}

// stdout's text gets room for both streams, so that stderr's is later
// appended to it in place.
void CommandOutputWriter::feed_stdout(std::string_view bytes) {
  if (needs_room(stdout_json_, bytes)) {
    std::lock_guard lock(room_mutex_);
    make_room(stdout_json_, bytes, 2 * kStream);
    room_ = stdout_json_.data();
    room_size_ = stdout_json_.capacity();
    faulted_ = stdout_json_.size();  // copied into the new room, so touched
  }
  stdout_writer_.feed(bytes);
  stdout_size_.store(stdout_json_.size(), std::memory_order_relaxed);
}

// Both texts only grow, so the room up to the sum of their sizes is filled
// in the end: faulting it in is never wasted.
void CommandOutputWriter::feed_stderr(std::string_view bytes) {
  make_room(stderr_json_, bytes, kStream);
  stderr_writer_.feed(bytes);
  constexpr size_t kStep = 2u << 20;
  const size_t stdout_size = stdout_size_.load(std::memory_order_relaxed);
  const size_t filled = stdout_size + stderr_json_.size();
  if (filled < next_fault_at_) return;
  next_fault_at_ = filled + kStep;
  std::lock_guard lock(room_mutex_);
  if (room_size_ < 4 * kStep) return;  // a small text: nothing to gain
  size_t from_at = std::max(faulted_, stdout_size), upto = std::min(filled, room_size_);
  if (upto <= from_at) return;
  auto begin = reinterpret_cast<uintptr_t>(room_);
  uintptr_t from = (begin + from_at) & ~(kPage - 1);
  uintptr_t to = (begin + upto + kPage - 1) & ~(kPage - 1);
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  faulted_ = upto;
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
