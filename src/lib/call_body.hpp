// The two forms in which a call of the page reaches the back end, read into
// the same parts: the command name, the argument object, what is wrong with
// the arguments (if anything), and whether the page sent a bytes payload.
//
// Script message: {cmd, args} or {cmd, bytes}; the shell turns `args` into
// JSON text and reads it with parse_call_args().
//
// Call request (large bodies): the envelope, a JSON object
//   {"cmd": <name>, "args": <the other arguments as JSON text>,
//    "key": <argument name>, "kind": "text"|"bytes", "size": <length hint>}
// travels in a header, the body's raw bytes as the request body. With "key",
// the body becomes that argument (a text, which must be valid UTF-8, or
// bytes); "kind": "bytes" without "key" is a bytes payload; without "kind"
// the body is empty and the envelope holds the whole call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace morvik {

struct CallParts {
  std::string cmd;
  std::shared_ptr<Json> args = std::make_shared<Json>(Json::object());
  std::string args_fault;  // "" or what is wrong with the arguments
  bool binary = false;
};

// Parses the arguments' JSON text into `out`. Returns "" on success,
// otherwise the failure text that follows "invalid args for command `x`: ".
std::string parse_call_args(std::string_view text, Json& out);

enum class CallBodyKind { None, Text, Bytes };

struct CallEnvelope {
  CallParts parts;
  CallBodyKind kind = CallBodyKind::None;
  std::string key;         // "" for a bytes payload
  size_t size_hint = 0;    // the body's expected length (a hint only)
};

// Reads a call request's envelope. Answers nullopt when it is not a call at
// all (not an object, no command name, an unknown kind).
std::optional<CallEnvelope> read_call_envelope(std::string_view json);

// Puts the request's body into the call. A text that is not valid UTF-8
// becomes an argument failure; a body where the envelope announced none
// makes the call invalid (answers false).
bool attach_call_body(CallEnvelope& call, std::string text);
bool attach_call_body(CallEnvelope& call, std::vector<uint8_t> bytes);

}  // namespace morvik
