// What a command body answers: a JSON value, or a German error text.
#pragma once
#include <string>
#include <utility>

#include "platform/json.hpp"

namespace morvik {

struct Outcome {
  bool ok = true;
  Json value;         // the answer on success (null when the command returns nothing)
  std::string error;  // the failure text, passed to the page unchanged
  // The answer already written as JSON text (a command whose answer carries
  // a long output writes it while the output is read); `value` is then unused.
  std::string json_text;

  static Outcome success(Json v = nullptr) { return Outcome{true, std::move(v), {}, {}}; }
  static Outcome success_text(std::string json) { return Outcome{true, nullptr, {}, std::move(json)}; }
  static Outcome failure(std::string text) { return Outcome{false, nullptr, std::move(text), {}}; }
};

}  // namespace morvik
