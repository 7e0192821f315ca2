// What a command body answers: a JSON value, or a German error text.
#pragma once
#include <optional>
#include <string>
#include <utility>

#include "platform/json.hpp"

namespace morvik {

struct Outcome {
  bool ok = true;
  Json value;         // the answer on success (null when the command returns nothing)
  std::string error;  // the failure text, passed to the page unchanged
  // The answer already written as compact JSON text (as dump_compact writes
  // it); when set, it is sent instead of `value`.
  std::optional<std::string> answer_text;

  static Outcome success(Json v = nullptr) { return Outcome{true, std::move(v), {}, {}}; }
  static Outcome success_text(std::string json_text) { return Outcome{true, nullptr, {}, std::move(json_text)}; }
  static Outcome failure(std::string text) { return Outcome{false, nullptr, std::move(text), {}}; }
};

}  // namespace morvik
