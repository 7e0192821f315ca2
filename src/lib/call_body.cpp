#include "lib/call_body.hpp"

#include "platform/utf8.hpp"

namespace morvik {

std::string parse_call_args(std::string_view text, Json& out) {
  try {
    out = parse_json(text);
    if (out.is_discarded()) out = Json::parse(text);  // throws the library's reason
  } catch (const Json::parse_error& e) {
    out = Json::object();
    return std::string_view(e.what()).find("surrogate") != std::string_view::npos
               ? "the arguments are not valid JSON: a text holds a lone UTF-16 surrogate"
               : "the arguments are not valid JSON";
  }
  return {};
}

std::optional<CallEnvelope> read_call_envelope(std::string_view json) {
  Json envelope = parse_json(json);
  if (!envelope.is_object()) return std::nullopt;
  auto cmd = envelope.find("cmd");
  if (cmd == envelope.end() || !cmd->is_string()) return std::nullopt;
  CallEnvelope call;
  call.parts.cmd = cmd->get<std::string>();
  if (auto kind = envelope.find("kind"); kind != envelope.end()) {
    if (*kind == "text")
      call.kind = CallBodyKind::Text;
    else if (*kind == "bytes")
      call.kind = CallBodyKind::Bytes;
    else
      return std::nullopt;
  }
  if (auto key = envelope.find("key"); key != envelope.end()) {
    if (!key->is_string() || key->get_ref<const std::string&>().empty() || call.kind == CallBodyKind::None)
      return std::nullopt;
    call.key = key->get<std::string>();
  } else if (call.kind == CallBodyKind::Text) {
    return std::nullopt;
  }
  if (auto size = envelope.find("size"); size != envelope.end() && size->is_number_unsigned())
    call.size_hint = size->get<size_t>();
  if (auto args = envelope.find("args"); args != envelope.end()) {
    // The arguments travel as JSON text inside the envelope, so that a text
    // the page could not carry fails here as it does on the other path.
    if (!args->is_string()) return std::nullopt;
    call.parts.args_fault = parse_call_args(args->get_ref<const std::string&>(), *call.parts.args);
  }
  call.parts.binary = call.kind == CallBodyKind::Bytes && call.key.empty();
  return call;
}

namespace {

// The argument object that takes the body, or nullptr when the call fails
// already (or the arguments are not an object).
Json* body_target(CallEnvelope& call) {
  if (!call.parts.args_fault.empty()) return nullptr;
  if (!call.parts.args->is_object()) {
    call.parts.args_fault = "the arguments are not valid JSON";
    return nullptr;
  }
  return call.parts.args.get();
}

}  // namespace

bool attach_call_body(CallEnvelope& call, std::string text) {
  if (call.kind != CallBodyKind::Text) return text.empty() && call.kind == CallBodyKind::None;
  if (!platform::is_valid_utf8(text)) {
    if (call.parts.args_fault.empty()) call.parts.args_fault = "the arguments are not valid JSON: a text is not valid UTF-8";
    return true;
  }
  if (Json* args = body_target(call)) (*args)[call.key] = std::move(text);
  return true;
}

bool attach_call_body(CallEnvelope& call, std::vector<uint8_t> bytes) {
  if (call.kind != CallBodyKind::Bytes) return bytes.empty() && call.kind == CallBodyKind::None;
  if (call.key.empty()) return true;  // a bytes payload: no command reads its content
  if (Json* args = body_target(call)) (*args)[call.key] = Json::binary(std::move(bytes));
  return true;
}

}  // namespace morvik
